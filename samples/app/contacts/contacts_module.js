function OnModuleInit() {
}
