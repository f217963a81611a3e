function OnModuleInit() {
  // Restricted zones that a request names with the header
  // "X-Qarso-Restricted-Zone": "kiosk" lets anonymous callers read the
  // contact catalog; "partner" needs a login and sees no object types,
  // no settings and no server methods.
  RegisterAppRestrictedZone('kiosk', {AllowAnonymousAccess: true, Catalogs: ['contacts']});
  RegisterAppRestrictedZone('partner', {Catalogs: []});
}
