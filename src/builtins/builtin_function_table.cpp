#include "builtins/builtin_function_table.h"

#include <iterator>

#include "app/app_cancel_function.h"
#include "base/thread_error.h"
#include "builtins/array_functions.h"
#include "builtins/builtin_constructors.h"
#include "builtins/call_map_function.h"
#include "builtins/char_functions.h"
#include "builtins/charset_functions.h"
#include "builtins/code_page_functions.h"
#include "builtins/code_url_functions.h"
#include "builtins/color_functions.h"
#include "builtins/compound_html_functions.h"
#include "builtins/daemon_functions.h"
#include "builtins/date_part_functions.h"
#include "builtins/date_text_functions.h"
#include "builtins/digest_functions.h"
#include "builtins/encoding_functions.h"
#include "builtins/eval_functions.h"
#include "builtins/file_folder_functions.h"
#include "builtins/file_functions.h"
#include "builtins/global_hook_objects.h"
#include "builtins/http_functions.h"
#include "builtins/literal_functions.h"
#include "builtins/log_error_functions.h"
#include "builtins/memory_ole_functions.h"
#include "builtins/modal_task_functions.h"
#include "builtins/number_functions.h"
#include "builtins/object_property_functions.h"
#include "builtins/office_functions.h"
#include "builtins/package_functions.h"
#include "builtins/person_name_functions.h"
#include "builtins/phone_functions.h"
#include "builtins/process_env_functions.h"
#include "builtins/registry_functions.h"
#include "builtins/report_functions.h"
#include "builtins/scan_functions.h"
#include "builtins/selector_functions.h"
#include "builtins/simple_encrypt_functions.h"
#include "builtins/string_functions.h"
#include "builtins/thread_functions.h"
#include "builtins/url_data_functions.h"
#include "builtins/url_functions.h"

namespace {

constexpr BuiltinFunction kFunctions[] = {
    // Global constructors
    {"Date", true, &DateFunction},
    {"OptDate", true, &OptDateFunction},
    {"Object", true, &ObjectFunction},
    {"SafeObject", false, nullptr},
    {"Array", true, &ArrayFunction},
    {"ClassObjectsArray", false, &ClassObjectsArrayFunction},
    {"Enumerator", true, &EnumeratorFunction},
    {"SingleElemArray", true, &SingleElemArrayFunction},
    {"PlainSeq", true, &PlainSeqFunction},
    {"BufStream", true, &BufStreamFunction},
    {"FileStream", false, &FileStreamFunction},
    {"StdInputStream", false, &StdInputStreamFunction},
    {"StdOutputStream", false, &StdOutputStreamFunction},
    {"MailMessage", false, &MailMessageFunction},
    // Values, code literals and JSON
    {"RValue", true, &RValueFunction},
    {"IsEmptyValue", true, &IsEmptyValueFunction},
    {"CodeLiteral", true, &CodeLiteralFunction},
    {"EvalExtCodeLiteral", false, &ParseJsonFunction},
    {"DecodeJson", false, &ParseJsonFunction},
    {"ParseJson", true, &ParseJsonFunction},
    {"EncodeJson", false, &EncodeJsonFunction},
    // Literals for XQuery, XML and SQL
    {"XQueryLiteral", true, &XQueryLiteralFunction},
    {"XmlStr", true, &XmlStrFunction},
    {"XmlAttrEncode", true, &XmlAttrEncodeFunction},
    {"SqlLiteral", true, &SqlLiteralFunction},
    // Thread, status and timing functions
    {"StatusMsg", false, &StatusMsgFunction},
    {"GetCurTicks", true, &GetCurTicksFunction},
    {"Sleep", true, &SleepFunction},
    {"UiSleep", false, &SleepFunction},
    {"Cancel", true, &CancelFunction},
    {"SimulateCrash", false, &SimulateCrashFunction},
    {"CheckCurThread", false, &CheckCurThreadFunction},
    {"IsMainThread", false, &IsMainThreadFunction},
    {"SetCurThreadDesc", false, &SetCurThreadDescFunction},
    {"SetCurThreadActivityName", false, &SetCurThreadActivityNameFunction},
    {"GetSysUserName", false, &GetSysUserNameFunction},
    {"GetSysSettingsParam", false, &GetSysSettingsParamFunction},
    // Logging and error functions
    {"alert", true, &AlertFunction},
    {"DebugMsg", false, &AlertFunction},
    {"Error", true, &ErrorFunction},
    {"UserError", true, &ErrorFunction},
    {"UiError", true, &UiErrorFunction},
    {"ExtractUserError", true, &ExtractUserErrorFunction},
    {"IsCancelError", true, &IsCancelErrorFunction},
    {"SetAppSilentMode", false, &SetAppSilentModeFunction},
    {"EnableLog", false, &EnableLogFunction},
    {"EnableLogExt", false, &EnableLogExtFunction},
    {"LogEvent", false, &LogEventFunction},
    {"RegisterGlobalEnvObject", false, &RegisterGlobalEnvObjectFunction},
    // Evaluation of script text and the code cache
    {"eval", false, &EvalFunction},
    {"InPlaceEval", false, &InPlaceEvalFunction},
    {"OptEval", false, &OptEvalFunction},
    {"EvalCs", false, &EvalCsFunction},
    {"SafeEval", false, &SafeEvalFunction},
    {"ExtEval", false, &ExtEvalFunction},
    // Calls of code-URL functions and object methods
    {"CallCodeUrlFunction", false, &CallCodeUrlFunctionFunction},
    {"CallCodeUrlMethod", false, &CallCodeUrlMethodFunction},
    {"CallObjectMethod", false, &CallObjectMethodFunction},
    {"EvalCodeUrl", false, &EvalCodeUrlFunction},
    {"CallServerMethod", false, &CallServerMethodFunction},
    // Object property functions
    {"GetObjectProperty", false, &GetObjectPropertyFunction},
    {"GetObjectPropertyOrSelf", false, &GetObjectPropertyOrSelfFunction},
    {"GetOptObjectProperty", false, &GetOptObjectPropertyFunction},
    {"SetObjectProperty", false, &SetObjectPropertyFunction},
    {"ResolveObjectPropertiesPath", false, &ResolveObjectPropertiesPathFunction},
    {"GetClassObjectPropertyNames", false, &GetClassObjectPropertyNamesFunction},
    // Code pages
    {"EvalCodePage", false, &EvalCodePageFunction},
    {"CheckCodeSyntax", false, &CheckCodeSyntaxFunction},
    {"CheckCodePageSyntax", false, &CheckCodePageSyntaxFunction},
    {"EvalCodePageUrl", false, &EvalCodePageUrlFunction},
    {"EvalRichCodePageUrl", false, &EvalRichCodePageUrlFunction},
    // Global hook objects
    {"SetGlobalValidationObject", false, &SetGlobalValidationObjectFunction},
    {"SetGlobalTARVOMiddlewareObject", false, &SetGlobalTARVOMiddlewareObjectFunction},
    // String tests and searches
    {"StrLen", true, &StrLenFunction},
    {"StrCharCount", true, &StrCharCountFunction},
    {"StrEqual", true, &StrEqualFunction},
    {"StrBegins", true, &StrBeginsFunction},
    {"StrEnds", true, &StrEndsFunction},
    {"StrContains", true, &StrContainsFunction},
    {"StrOptSubStrPos", true, &StrOptSubStrPosFunction},
    {"StrOptSubStrPosB", true, &StrOptSubStrPosBFunction},
    {"StrOptSubStrRightPos", true, &StrOptSubStrRightPosFunction},
    {"StrSubStrCount", true, &StrSubStrCountFunction},
    {"StrIsAlphaNum", true, &StrIsAlphaNumFunction},
    {"StrMatchesPattern", true, &StrMatchesPatternFunction},
    {"StrMatchesMultiPattern", true, &StrMatchesMultiPatternFunction},
    {"StrWordMatchRating", true, &StrWordMatchRatingFunction},
    // String replacement, case and ranges
    {"StrReplace", true, &StrReplaceFunction},
    {"StrReplaceOne", true, &StrReplaceOneFunction},
    {"StrReplaceCharCode", true, &StrReplaceCharCodeFunction},
    {"StrUpperCase", true, &StrUpperCaseFunction},
    {"StrLowerCase", true, &StrLowerCaseFunction},
    {"StrTitleCase", true, &StrTitleCaseFunction},
    {"StrNonTitleCase", true, &StrNonTitleCaseFunction},
    {"StrRangePos", true, &StrRangePosFunction},
    {"StrCharRangePos", true, &StrCharRangePosFunction},
    {"StrLeftRange", true, &StrLeftRangeFunction},
    {"StrLeftCharRange", true, &StrLeftCharRangeFunction},
    {"StrRightRangePos", true, &StrRightRangePosFunction},
    // Pattern scanning
    {"StrScan", true, &StrScanFunction},
    {"StrOptScan", true, &StrOptScanFunction},
    // Character arrays, lines and spaces
    {"StrToCharArray", true, &StrToCharArrayFunction},
    {"StrToCharCodesArray", true, &StrToCharCodesArrayFunction},
    {"StrFromCharCodesArray", true, &StrFromCharCodesArrayFunction},
    {"StrSplitToLines", true, &StrSplitToLinesFunction},
    {"Trim", true, &TrimFunction},
    {"UnifySpaces", true, &UnifySpacesFunction},
    {"StrFromCharCode", true, &StrFromCharCodeFunction},
    // Phone numbers
    {"ParsePhones", false, &ParsePhonesFunction},
    {"UnifyPhones", false, &UnifyPhonesFunction},
    // Selectors, random values and unique identifiers
    {"IntModType", true, &IntModTypeFunction},
    {"IntModSelector", true, &IntModSelectorFunction},
    {"IsValidEmail", true, &IsValidEmailFunction},
    {"Random", true, &RandomFunction},
    {"Randomize", true, &RandomizeFunction},
    {"UniqueID", true, &UniqueIDFunction},
    {"UniqueStrID", false, &UniqueStrIDFunction},
    {"SetUniqueIDSlot", false, &SetUniqueIDSlotFunction},
    {"StorageDateStr", true, &StorageDateStrFunction},
    {"ExtractBySimplePattern", true, &ExtractBySimplePatternFunction},
    // Type tests and number conversion
    {"DataType", true, &DataTypeFunction},
    {"ObjectType", true, &ObjectTypeFunction},
    {"Int", true, &IntFunction},
    {"OptInt", true, &OptIntFunction},
    {"IntID", true, &IntFunction},
    {"Real", true, &RealFunction},
    {"OptReal", true, &OptRealFunction},
    // Number formatting
    {"StrInt", true, &StrIntFunction},
    {"StrIntZero", true, &StrIntZeroFunction},
    {"StrSignedInt", true, &StrSignedIntFunction},
    {"StrHexInt", true, &StrHexIntFunction},
    {"TextInt", true, &TextIntFunction},
    {"StrReal", true, &StrRealFunction},
    {"StrRealFixed", true, &StrRealFixedFunction},
    // Colours
    {"StrHexColor", true, &StrHexColorFunction},
    {"ColorNewBrightness", true, &ColorNewBrightnessFunction},
    {"MixColors", true, &MixColorsFunction},
    // Date formatting and parsing
    {"StrDate", true, &StrDateFunction},
    {"StrXmlDate", true, &StrXmlDateFunction},
    {"StrShortDate", true, &StrShortDateFunction},
    {"StrLongDate", true, &StrLongDateFunction},
    {"StrMimeDate", true, &StrMimeDateFunction},
    {"StrTime", true, &StrTimeFunction},
    {"ParseDate", true, &ParseDateFunction},
    {"ParseMimeDate", true, &ParseMimeDateFunction},
    {"IsValidDate", true, &IsValidDateFunction},
    // Date parts, arithmetic and time zones
    {"DateNewTime", true, &DateNewTimeFunction},
    {"DateNewTimeZone", true, &DateNewTimeZoneFunction},
    {"Year", true, &YearFunction},
    {"Month", true, &MonthFunction},
    {"Day", true, &DayFunction},
    {"WeekDay", true, &WeekDayFunction},
    {"Hour", true, &HourFunction},
    {"Minute", true, &MinuteFunction},
    {"Second", true, &SecondFunction},
    {"TimeZone", true, &TimeZoneFunction},
    {"DateToRawSeconds", true, &DateToRawSecondsFunction},
    {"RawSecondsToDate", true, &RawSecondsToDateFunction},
    {"UtcDateToLocalDate", true, &UtcDateToLocalDateFunction},
    {"DateDiff", true, &DateDiffFunction},
    {"DateOffset", true, &DateOffsetFunction},
    {"UtcToLocalDate", true, &UtcToLocalDateFunction},
    {"DateToLocalDate", true, &DateToLocalDateFunction},
    {"DateToTimeZoneDate", true, &DateToTimeZoneDateFunction},
    {"GetLocalTimeZone", false, &GetLocalTimeZoneFunction},
    // Simple and standard string encryption
    {"StrSimpleEncrypt", true, &StrSimpleEncryptFunction},
    {"StrSimpleDecrypt", true, &StrSimpleDecryptFunction},
    {"StrStdEncrypt", false, &StrStdEncryptFunction},
    {"StrStdDecrypt", false, &StrStdDecryptFunction},
    // Package and application-level encryption
    {"PackageEncrypt", false, &PackageEncryptFunction},
    {"PackageDecrypt", false, &PackageDecryptFunction},
    {"GeneratePrivateKeyFromPassword", false, &GeneratePrivateKeyFromPasswordFunction},
    {"AppLevelEncrypt", false, &AppLevelEncryptFunction},
    {"AppLevelDecrypt", false, &AppLevelDecryptFunction},
    {"InitAppLevelEncryption", false, &InitAppLevelEncryptionFunction},
    // Password hashes, digests and comparisons
    {"PasswordHash", false, &PasswordHashFunction},
    {"PasswordVerify", false, &PasswordVerifyFunction},
    {"HexData", true, &HexDataFunction},
    {"DataFromHex", true, &DataFromHexFunction},
    {"Min", true, &MinFunction},
    {"Max", true, &MaxFunction},
    {"Compare", true, &CompareFunction},
    {"CRC", true, &CRCFunction},
    {"FNV1a64", true, &FNV1a64Function},
    {"Md5", true, &Md5Function},
    {"Md5Hex", true, &Md5HexFunction},
    {"PamMd5", true, &PamMd5Function},
    {"CheckPamMd5", true, &CheckPamMd5Function},
    {"SHA1", true, &SHA1Function},
    {"SHA1Base64", true, &SHA1Base64Function},
    {"SHA256", true, &SHA256Function},
    // Array access and aggregates
    {"IsArray", true, &IsArrayFunction},
    {"ArrayFirstElem", true, &ArrayFirstElemFunction},
    {"ArrayOptFirstElem", true, &ArrayOptFirstElemFunction},
    {"ArrayMin", true, &ArrayMinFunction},
    {"ArrayOptMin", true, &ArrayOptMinFunction},
    {"ArrayMax", true, &ArrayMaxFunction},
    {"ArrayOptMax", true, &ArrayOptMaxFunction},
    {"ArraySum", true, &ArraySumFunction},
    {"ArrayCount", true, &ArrayCountFunction},
    {"ArrayOptSize", true, &ArrayOptSizeFunction},
    // Array sorting
    {"ArraySort", true, &ArraySortFunction},
    // Array search and selection
    {"ArrayFind", true, &ArrayFindFunction},
    {"ArrayOptFind", true, &ArrayOptFindFunction},
    {"ArrayOptFindByKey", true, &ArrayOptFindByKeyFunction},
    {"ArrayOptFindBySortedKey", true, &ArrayOptFindBySortedKeyFunction},
    {"ArraySelect", true, &ArraySelectFunction},
    {"ArraySelectAll", true, &ArraySelectAllFunction},
    {"ArraySelectByKey", true, &ArraySelectByKeyFunction},
    {"ArraySelectBySortedKey", true, &ArraySelectBySortedKeyFunction},
    {"ArraySelectBySortedKeyPrefix", true, &ArraySelectBySortedKeyPrefixFunction},
    {"ArraySelectHierSubset", true, &ArraySelectHierSubsetFunction},
    {"ArrayDirect", true, &ArrayDirectFunction},
    // Array combination and extraction
    {"ArrayExtract", true, &ArrayExtractFunction},
    {"ArrayExtractKeys", true, &ArrayExtractKeysFunction},
    {"ArrayRange", true, &ArrayRangeFunction},
    {"ArrayUnion", true, &ArrayUnionFunction},
    {"ArrayExpand", true, &ArrayExpandFunction},
    {"ArrayIntersect", true, &ArrayIntersectFunction},
    {"ArrayMerge", true, &ArrayMergeFunction},
    {"ArraySelectDistinct", true, &ArraySelectDistinctFunction},
    {"ArraySelectDistinctKeys", true, &ArraySelectDistinctKeysFunction},
    // URL construction and parts
    {"Url", true, &UrlFunction},
    {"AbsoluteUrl", true, &AbsoluteUrlFunction},
    {"IsAbsoluteUrlStr", true, &IsAbsoluteUrlStrFunction},
    {"WebAppUrl", false, &WebAppUrlFunction},
    {"UrlAppendPath", true, &UrlAppendPathFunction},
    {"UrlToFilePath", true, &UrlToFilePathFunction},
    {"UrlToOptFilePath", true, &UrlToOptFilePathFunction},
    {"FilePathToUrl", true, &FilePathToUrlFunction},
    {"UrlParent", true, &UrlParentFunction},
    {"UrlParam", true, &UrlPartFunction},
    {"UrlQuery", true, &UrlQueryFunction},
    {"UrlQueryAlt", true, &UrlQueryAltFunction},
    {"UrlSchema", true, &UrlPartFunction},
    {"UrlHost", true, &UrlPartFunction},
    {"UrlPath", true, &UrlPartFunction},
    {"UrlPathSuffix", true, &UrlPathSuffixFunction},
    {"ReplaceUrlPathSuffix", true, &ReplaceUrlPathSuffixFunction},
    // URL, query, form and header encodings
    {"UrlEncode", true, &UrlEncodeFunction},
    {"UrlEncode16", true, &UrlEncode16Function},
    {"UrlEncodeQuery", true, &UrlEncodeQueryFunction},
    {"UrlEncodeQueryExt", true, &UrlEncodeQueryExtFunction},
    {"UrlDecode", true, &UrlDecodeFunction},
    {"UrlDecode16", true, &UrlDecode16Function},
    {"MultipartFormEncode", true, &MultipartFormEncodeFunction},
    {"Base64Encode", true, &Base64EncodeFunction},
    {"Base64Decode", true, &Base64DecodeFunction},
    {"ParseConfig", true, &ParseConfigFunction},
    {"ParseHeaderPairs", true, &ParseHeaderPairsFunction},
    {"EncodeMimeHeaderValue", true, &EncodeMimeHeaderValueFunction},
    // Content types and HTML text
    {"UrlStdContentType", true, &UrlStdContentTypeFunction},
    {"ContentTypeToFileNameSuffix", false, &ContentTypeToFileNameSuffixFunction},
    {"XmlEscape", false, &XmlEscapeFunction},
    {"HtmlEncode", false, &HtmlEncodeFunction},
    {"HtmlEncodeDoc", false, &HtmlEncodeDocFunction},
    {"HtmlToPlainText", false, &HtmlToPlainTextFunction},
    {"HtmlNewCharset", false, &HtmlNewCharsetFunction},
    // Character-set conversion
    {"EncodeCharset", false, &EncodeCharsetFunction},
    {"DecodeCharset", false, &DecodeCharsetFunction},
    {"AdjustUtf8", false, &AdjustUtf8Function},
    {"RestoreBrokenCharsetEncoding", false, &RestoreBrokenCharsetEncodingFunction},
    {"Utf16ToUtf8", false, &Utf16ToUtf8Function},
    // Loading and storing URL data
    {"UrlExists", false, &UrlExistsFunction},
    {"LoadUrlData", false, &LoadUrlDataFunction},
    {"LoadUrlText", false, &LoadUrlTextFunction},
    {"LoadUrlPlainText", false, &LoadUrlPlainTextFunction},
    {"PutUrlData", false, &PutUrlDataFunction},
    {"PutUrlText", false, &PutUrlTextFunction},
    {"EnumerateUrls", false, &EnumerateUrlsFunction},
    // Word and compound HTML documents
    {"LoadWordHtml", false, &LoadWordHtmlFunction},
    {"PutWordHtml", false, &PutWordHtmlFunction},
    {"BuildCompoundHtml", false, &BuildCompoundHtmlFunction},
    {"ExtractCompoundHtml", false, &ExtractCompoundHtmlFunction},
    {"GetCompoundHtmlAttc", false, &GetCompoundHtmlAttcFunction},
    {"AdjustHtml", false, &AdjustHtmlFunction},
    {"BuildWebHtml", false, &BuildWebHtmlFunction},
    {"GetHtmlCharset", false, &GetHtmlCharsetFunction},
    // File names, sizes, dates and tests
    {"UrlFileName", true, &UrlFileNameFunction},
    {"FileName", true, &FileNameFunction},
    {"UrlFileSize", false, &UrlFileSizeFunction},
    {"FileSize", false, &FileSizeFunction},
    {"UrlModDate", false, &UrlModDateFunction},
    {"IsAbsoluteFilePath", false, &IsAbsoluteFilePathFunction},
    {"FileExists", false, &FileExistsFunction},
    {"FilePathExists", false, &FilePathExistsFunction},
    {"FileIsBusy", false, &FileIsBusyFunction},
    {"IsDirectory", false, &IsDirectoryFunction},
    {"PathIsDirectory", false, &PathIsDirectoryFunction},
    {"ParentDirectory", false, &ParentDirectoryFunction},
    {"GetFileCreationDate", false, &GetFileCreationDateFunction},
    {"GetFileModDate", false, &GetFileModDateFunction},
    // Directory listing
    {"ReadDirectory", false, &ReadDirectoryFunction},
    {"ReadDirectoryByPath", false, &ReadDirectoryByPathFunction},
    // File data, copying, moving and URL mappings
    {"CopyUrl", false, &CopyUrlFunction},
    {"CopyFile", false, &CopyFileFunction},
    {"AddUrlMapping", false, &AddUrlMappingFunction},
    {"MoveFile", false, &MoveFileFunction},
    {"LoadFileData", false, &LoadFileDataFunction},
    {"LoadFileDataRange", false, &LoadFileDataRangeFunction},
    {"PutFileDataRange", false, &PutFileDataRangeFunction},
    {"LoadFileText", false, &LoadFileTextFunction},
    {"PutFileData", false, &PutFileDataFunction},
    {"PutFileText", false, &PutFileTextFunction},
    // File access, directories, links, deletion and temporary files
    {"SetFileAccess", false, &SetFileAccessFunction},
    {"CreateDirectory", false, &CreateDirectoryFunction},
    {"ObtainDirectory", false, &ObtainDirectoryFunction},
    {"CreateShellLink", false, &CreateShellLinkFunction},
    {"DeleteUrl", false, &DeleteUrlFunction},
    {"DeleteFile", false, &DeleteFileFunction},
    {"DeleteDirectory", false, &DeleteDirectoryFunction},
    {"ObtainTempFile", false, &ObtainTempFileFunction},
    {"ObtainSessionTempFile", false, &ObtainSessionTempFileFunction},
    {"ObtainTempDirectoryPath", false, &ObtainTempDirectoryPathFunction},
    // Compression
    {"GZipCompress", false, &GZipCompressFunction},
    {"ZipCreate", false, &ZipCreateFunction},
    {"ZipExtract", false, &ZipExtractFunction},
    // HTTP requests from script
    {"HttpRequest", false, &HttpRequestFunction},
    {"SetHttpDefaultAuth", false, &SetHttpDefaultAuthFunction},
    {"SetHttpCookie", false, &SetHttpCookieFunction},
    {"ClearHttpCookies", false, &ClearHttpCookiesFunction},
    {"SetTcpDefaultConnTimeout", false, &SetTcpDefaultConnTimeoutFunction},
    // Process execution and shell
    {"ProcessExecute", false, &ProcessExecuteFunction},
    {"ShellExecute", false, &ShellExecuteFunction},
    // Memory and stored OLE objects
    {"GetCurProcessUsedMemorySize", false, &GetCurProcessUsedMemorySizeFunction},
    {"CollectMemory", false, &CollectMemoryFunction},
    {"ParseStoredOleObject", false, &ParseStoredOleObjectFunction},
    // System paths and command line
    {"FilePath", false, &FilePathFunction},
    {"AppDirectoryPath", false, &AppDirectoryPathFunction},
    {"GetCommandLineArgs", false, &GetCommandLineArgsFunction},
    {"AppDataDirectoryPath", false, &AppDataDirectoryPathFunction},
    {"UserDataDirectoryPath", false, &UserDataDirectoryPathFunction},
    {"GetShellFolderPath", false, &GetShellFolderPathFunction},
    // Reports
    {"BuildFullReport", false, &BuildFullReportFunction},
    {"ReportToRtf", false, &ReportToRtfFunction},
    {"ReportToHtml", false, &ReportToHtmlFunction},
    // Daemon control
    {"RegisterDaemon", false, &RegisterDaemonFunction},
    {"UnregisterDaemon", false, &UnregisterDaemonFunction},
    {"DaemonGetState", false, &DaemonGetStateFunction},
    {"UserDaemonGetState", false, &UserDaemonGetStateFunction},
    {"DaemonGetStateParam", false, &DaemonGetStateParamFunction},
    {"DaemonStart", false, &DaemonStartFunction},
    {"DaemonStop", false, &DaemonStopFunction},
    {"UserDaemonStop", false, &UserDaemonStopFunction},
    // Modal tasks and icons
    {"StartModalTask", false, &StartModalTaskFunction},
    {"FinishModalTask", false, &FinishModalTaskFunction},
    {"ModalTaskMsg", false, &ModalTaskMsgFunction},
    {"ExtractIconImage", false, &ExtractIconImageFunction},
    // Thread incumbency, security context and environment
    {"GetSysEnvironmentVariable", false, &GetSysEnvironmentVariableFunction},
    {"SetSecurityContext", false, &NoContextFunction},
    {"GetSecurityContext", false, &NoContextFunction},
    {"SetActiveThreadIncumbency", false, &NoContextFunction},
    {"GetActiveThreadIncumbency", false, &NoContextFunction},
    {"CancelThreadByUniqueId", false, &CancelThreadByUniqueIdFunction},
    {"GetHttpInfo", false, &GetHttpInfoFunction},
    // Registry
    {"GetSysRegStrValue", false, &GetSysRegStrValueFunction},
    {"SetSysRegStrValue", false, &SetSysRegStrValueFunction},
    {"GetSysRegIntegerValue", false, &GetSysRegIntegerValueFunction},
    {"SetSysRegIntegerValue", false, &SetSysRegIntegerValueFunction},
    {"RemoveSysRegKey", false, &RemoveSysRegKeyFunction},
    {"SysRegKeyExists", false, &SysRegKeyExistsFunction},
    {"RemoveEmptySysRegKey", false, &RemoveEmptySysRegKeyFunction},
    {"GetSysRegKeyChildNames", false, &GetSysRegKeyChildNamesFunction},
    // Office automation
    {"ExcelCodePageExecute", false, &ExcelCodePageExecuteFunction},
    {"WordExecute", false, &WordExecuteFunction},
    {"AddOutlookEvent", false, &AddOutlookEventFunction},
    // Call map
    {"CollectCallMap", false, &CollectCallMapFunction},
    // Database storage hook
    {"SetDbStorageHook", false, nullptr},
    // Person and organisation names
    {"OrgDispName", false, &OrgDispNameFunction},
    {"PersonShortName", false, &PersonShortNameFunction},
    {"PersonGender", false, &PersonGenderFunction},
    {"PersonModLastname", false, &PersonModLastnameFunction},
};

}  // namespace

const BuiltinFunction* BuiltinFunctions() { return kFunctions; }

size_t BuiltinFunctionCount() { return std::size(kFunctions); }

int UnavailableBuiltin(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  (void)GetThreadError(3);  // a fresh error of its own, no message to add
  return 3;
}
