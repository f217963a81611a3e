/*
 * Lists the native functions that scripts call by name and finds a row by the atom of its name. A
 * row pairs a script name with an access class and a function pointer, and some rows carry a
 * fourth value. The table is constant data; FindBuiltinFunction builds an index over it on its
 * first call, and later calls only read that index. The lookup neither checks the class nor calls
 * the function, so both are left to its caller, who must also expect rows whose function is null.
 */
#include "builtins/builtin_function_table.h"

#include <iterator>
#include <unordered_map>

#include "app/app_cancel_function.h"
#include "base/name_atom_table.h"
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

// These short names stand for the access classes in the rows of kFunctions. A class belongs to a
// script name, not to the function behind it: ParseJsonFunction is kSafe as ParseJson but
// kApplication as DecodeJson and EvalExtCodeLiteral, and SleepFunction is kSafe as Sleep but
// kApplication as UiSleep. Changing the class of one row therefore leaves the other names of the
// same function as they were, and a check of access has to start from the row, since the function
// pointer alone does not tell the class.
constexpr auto kSafe = CodeAccessClass::kSafe;
// Used, among others, by the object property rows and the character-set conversions. Rows that
// look like a pair can differ: ParseJson is kSafe while EncodeJson is kApplication, and
// StrSimpleEncrypt is kSafe while StrStdEncrypt is kApplication. The heading above a group of rows
// thus does not settle the class, and each row has to be read for itself. UrlExists also has this
// class, although the rows that load URL data have kUrlRead.
constexpr auto kApplication = CodeAccessClass::kApplication;
// Used by eval, InPlaceEval, OptEval, EvalCs and ExtEval, whereas SafeEval in the same group is
// kApplication. It also marks two of the global constructors, ClassObjectsArray and MailMessage,
// and both rows that set a global hook object. In the registry group it covers only the two rows
// that get a value, GetSysRegStrValue and GetSysRegIntegerValue; the others there, SysRegKeyExists
// included, are kSystem. AlertFunction has this class under the name DebugMsg but kSafe under the
// name alert.
constexpr auto kUnrestricted = CodeAccessClass::kUnrestricted;
// Not limited to rows that take a file path: PutUrlData, CopyUrl and DeleteUrl have it too, as do
// EnableLogExt and the two standard stream constructors. In the other direction, FileName and
// UrlFileName are kSafe and IsAbsoluteFilePath is kApplication. The class need not be the only
// check on a call: by the note at its declaration, FileStreamFunction applies a path rule of its
// own and answers 21 for a path outside the allowed folders. Moving a row to another class does
// not change such a rule inside the function.
constexpr auto kFiles = CodeAccessClass::kFiles;
// Covers the rows that load data or text from a URL, HttpRequest, and the rows that call or
// evaluate code named by a URL, such as CallCodeUrlFunction, EvalCodeUrl and EvalCodePageUrl. The
// storing counterparts PutUrlData and PutUrlText are kFiles instead. The class does not mark every
// function that may read a URL: ReportToRtf and ReportToHtml are kApplication and apply the
// caller's URL rule to each picture, as noted beside their rows.
constexpr auto kUrlRead = CodeAccessClass::kUrlRead;
// The rows of this class are spread over several groups, so search for the class and not for a
// heading when the whole set matters. SimulateCrash stands among the thread functions, EnableLog
// and SetAppSilentMode among the logging ones, GetCommandLineArgs among the system paths and
// CancelThreadByUniqueId near the end. Neighbours often differ: SetHttpDefaultAuth has this class,
// while SetHttpCookie on the next row is kUnrestricted.
constexpr auto kProcess = CodeAccessClass::kProcess;
// The rows with a fourth value are all of this class, for example ProcessExecute with 1,
// ShellExecute with 2 and RegisterDaemon with 3. ExcelCodePageExecute is the one kSystem row
// without it. The daemon group is split: the rows that register, unregister, start or stop are
// kSystem, while DaemonGetState, UserDaemonGetState and DaemonGetStateParam are kUnrestricted and
// carry no fourth value.
constexpr auto kSystem = CodeAccessClass::kSystem;

// Being constexpr at namespace scope, the rows exist before any code runs and keep their addresses
// for the whole program, which the pointers handed out below rely on. Names stay as text here
// because their atoms come from a table that is filled at run time. A row that omits the fourth
// value gets the member's default. SafeObject and SetDbStorageHook have a null function, so a row
// has to be tested before it is called. Several names may share a function: UrlParam, UrlSchema,
// UrlHost and UrlPath all lead to UrlPartFunction.
constexpr BuiltinFunction kFunctions[] = {
    // Global constructors
    {"Date", kSafe, &DateFunction},
    {"OptDate", kSafe, &OptDateFunction},
    {"Object", kSafe, &ObjectFunction},
    {"SafeObject", kApplication, nullptr},
    {"Array", kSafe, &ArrayFunction},
    {"ClassObjectsArray", kUnrestricted, &ClassObjectsArrayFunction},
    {"Enumerator", kSafe, &EnumeratorFunction},
    {"SingleElemArray", kSafe, &SingleElemArrayFunction},
    {"PlainSeq", kSafe, &PlainSeqFunction},
    {"BufStream", kSafe, &BufStreamFunction},
    {"FileStream", kFiles, &FileStreamFunction},
    {"StdInputStream", kFiles, &StdInputStreamFunction},
    {"StdOutputStream", kFiles, &StdOutputStreamFunction},
    {"MailMessage", kUnrestricted, &MailMessageFunction},
    // Values, code literals and JSON
    {"RValue", kSafe, &RValueFunction},
    {"IsEmptyValue", kSafe, &IsEmptyValueFunction},
    {"CodeLiteral", kSafe, &CodeLiteralFunction},
    {"EvalExtCodeLiteral", kApplication, &ParseJsonFunction},
    {"DecodeJson", kApplication, &ParseJsonFunction},
    {"ParseJson", kSafe, &ParseJsonFunction},
    {"EncodeJson", kApplication, &EncodeJsonFunction},
    // Literals for XQuery, XML and SQL
    {"XQueryLiteral", kSafe, &XQueryLiteralFunction},
    {"XmlStr", kSafe, &XmlStrFunction},
    {"XmlAttrEncode", kSafe, &XmlAttrEncodeFunction},
    {"SqlLiteral", kSafe, &SqlLiteralFunction},
    // Thread, status and timing functions
    {"StatusMsg", kApplication, &StatusMsgFunction},
    {"GetCurTicks", kSafe, &GetCurTicksFunction},
    {"Sleep", kSafe, &SleepFunction},
    {"UiSleep", kApplication, &SleepFunction},
    {"Cancel", kSafe, &CancelFunction},
    {"SimulateCrash", kProcess, &SimulateCrashFunction},
    {"CheckCurThread", kUnrestricted, &CheckCurThreadFunction},
    {"IsMainThread", kApplication, &IsMainThreadFunction},
    {"SetCurThreadDesc", kUnrestricted, &SetCurThreadDescFunction},
    {"SetCurThreadActivityName", kUnrestricted, &SetCurThreadActivityNameFunction},
    {"GetSysUserName", kUnrestricted, &GetSysUserNameFunction},
    {"GetSysSettingsParam", kUnrestricted, &GetSysSettingsParamFunction},
    // Logging and error functions
    {"alert", kSafe, &AlertFunction},
    {"DebugMsg", kUnrestricted, &AlertFunction},
    {"Error", kSafe, &ErrorFunction},
    {"UserError", kSafe, &ErrorFunction},
    {"UiError", kSafe, &UiErrorFunction},
    {"ExtractUserError", kSafe, &ExtractUserErrorFunction},
    {"IsCancelError", kSafe, &IsCancelErrorFunction},
    {"SetAppSilentMode", kProcess, &SetAppSilentModeFunction},
    {"EnableLog", kProcess, &EnableLogFunction},
    {"EnableLogExt", kFiles, &EnableLogExtFunction},
    {"LogEvent", kUnrestricted, &LogEventFunction},
    {"RegisterGlobalEnvObject", kProcess, &RegisterGlobalEnvObjectFunction},
    // Evaluation of script text and the code cache
    {"eval", kUnrestricted, &EvalFunction},
    {"InPlaceEval", kUnrestricted, &InPlaceEvalFunction},
    {"OptEval", kUnrestricted, &OptEvalFunction},
    {"EvalCs", kUnrestricted, &EvalCsFunction},
    {"SafeEval", kApplication, &SafeEvalFunction},
    {"ExtEval", kUnrestricted, &ExtEvalFunction},
    // Calls of code-URL functions and object methods
    {"CallCodeUrlFunction", kUrlRead, &CallCodeUrlFunctionFunction},
    {"CallCodeUrlMethod", kUrlRead, &CallCodeUrlMethodFunction},
    {"CallObjectMethod", kApplication, &CallObjectMethodFunction},
    {"EvalCodeUrl", kUrlRead, &EvalCodeUrlFunction},
    {"CallServerMethod", kUnrestricted, &CallServerMethodFunction},
    // Object property functions
    {"GetObjectProperty", kApplication, &GetObjectPropertyFunction},
    {"GetObjectPropertyOrSelf", kApplication, &GetObjectPropertyOrSelfFunction},
    {"GetOptObjectProperty", kApplication, &GetOptObjectPropertyFunction},
    {"SetObjectProperty", kApplication, &SetObjectPropertyFunction},
    {"ResolveObjectPropertiesPath", kApplication, &ResolveObjectPropertiesPathFunction},
    {"GetClassObjectPropertyNames", kApplication, &GetClassObjectPropertyNamesFunction},
    // Code pages
    {"EvalCodePage", kUnrestricted, &EvalCodePageFunction},
    {"CheckCodeSyntax", kUnrestricted, &CheckCodeSyntaxFunction},
    {"CheckCodePageSyntax", kUnrestricted, &CheckCodePageSyntaxFunction},
    {"EvalCodePageUrl", kUrlRead, &EvalCodePageUrlFunction},
    {"EvalRichCodePageUrl", kUrlRead, &EvalRichCodePageUrlFunction},
    // Global hook objects
    {"SetGlobalValidationObject", kUnrestricted, &SetGlobalValidationObjectFunction},
    {"SetGlobalTARVOMiddlewareObject", kUnrestricted, &SetGlobalTARVOMiddlewareObjectFunction},
    // String tests and searches
    {"StrLen", kSafe, &StrLenFunction},
    {"StrCharCount", kSafe, &StrCharCountFunction},
    {"StrEqual", kSafe, &StrEqualFunction},
    {"StrBegins", kSafe, &StrBeginsFunction},
    {"StrEnds", kSafe, &StrEndsFunction},
    {"StrContains", kSafe, &StrContainsFunction},
    {"StrOptSubStrPos", kSafe, &StrOptSubStrPosFunction},
    {"StrOptSubStrPosB", kSafe, &StrOptSubStrPosBFunction},
    {"StrOptSubStrRightPos", kSafe, &StrOptSubStrRightPosFunction},
    {"StrSubStrCount", kSafe, &StrSubStrCountFunction},
    {"StrIsAlphaNum", kSafe, &StrIsAlphaNumFunction},
    {"StrMatchesPattern", kSafe, &StrMatchesPatternFunction},
    {"StrMatchesMultiPattern", kSafe, &StrMatchesMultiPatternFunction},
    {"StrWordMatchRating", kSafe, &StrWordMatchRatingFunction},
    // String replacement, case and ranges
    {"StrReplace", kSafe, &StrReplaceFunction},
    {"StrReplaceOne", kSafe, &StrReplaceOneFunction},
    {"StrReplaceCharCode", kSafe, &StrReplaceCharCodeFunction},
    {"StrUpperCase", kSafe, &StrUpperCaseFunction},
    {"StrLowerCase", kSafe, &StrLowerCaseFunction},
    {"StrTitleCase", kSafe, &StrTitleCaseFunction},
    {"StrNonTitleCase", kSafe, &StrNonTitleCaseFunction},
    {"StrRangePos", kSafe, &StrRangePosFunction},
    {"StrCharRangePos", kSafe, &StrCharRangePosFunction},
    {"StrLeftRange", kSafe, &StrLeftRangeFunction},
    {"StrLeftCharRange", kSafe, &StrLeftCharRangeFunction},
    {"StrRightRangePos", kSafe, &StrRightRangePosFunction},
    // Pattern scanning
    {"StrScan", kSafe, &StrScanFunction},
    {"StrOptScan", kSafe, &StrOptScanFunction},
    // Character arrays, lines and spaces
    {"StrToCharArray", kSafe, &StrToCharArrayFunction},
    {"StrToCharCodesArray", kSafe, &StrToCharCodesArrayFunction},
    {"StrFromCharCodesArray", kSafe, &StrFromCharCodesArrayFunction},
    {"StrSplitToLines", kSafe, &StrSplitToLinesFunction},
    {"Trim", kSafe, &TrimFunction},
    {"UnifySpaces", kSafe, &UnifySpacesFunction},
    {"StrFromCharCode", kSafe, &StrFromCharCodeFunction},
    // Phone numbers
    {"ParsePhones", kApplication, &ParsePhonesFunction},
    {"UnifyPhones", kApplication, &UnifyPhonesFunction},
    // Selectors, random values and unique identifiers
    {"IntModType", kSafe, &IntModTypeFunction},
    {"IntModSelector", kSafe, &IntModSelectorFunction},
    {"IsValidEmail", kSafe, &IsValidEmailFunction},
    {"Random", kSafe, &RandomFunction},
    {"Randomize", kSafe, &RandomizeFunction},
    {"UniqueID", kSafe, &UniqueIDFunction},
    {"UniqueStrID", kApplication, &UniqueStrIDFunction},
    {"SetUniqueIDSlot", kApplication, &SetUniqueIDSlotFunction},
    {"StorageDateStr", kSafe, &StorageDateStrFunction},
    {"ExtractBySimplePattern", kSafe, &ExtractBySimplePatternFunction},
    // Type tests and number conversion
    {"DataType", kSafe, &DataTypeFunction},
    {"ObjectType", kSafe, &ObjectTypeFunction},
    {"Int", kSafe, &IntFunction},
    {"OptInt", kSafe, &OptIntFunction},
    {"IntID", kSafe, &IntFunction},
    {"Real", kSafe, &RealFunction},
    {"OptReal", kSafe, &OptRealFunction},
    // Number formatting
    {"StrInt", kSafe, &StrIntFunction},
    {"StrIntZero", kSafe, &StrIntZeroFunction},
    {"StrSignedInt", kSafe, &StrSignedIntFunction},
    {"StrHexInt", kSafe, &StrHexIntFunction},
    {"TextInt", kSafe, &TextIntFunction},
    {"StrReal", kSafe, &StrRealFunction},
    {"StrRealFixed", kSafe, &StrRealFixedFunction},
    // Colours
    {"StrHexColor", kSafe, &StrHexColorFunction},
    {"ColorNewBrightness", kSafe, &ColorNewBrightnessFunction},
    {"MixColors", kSafe, &MixColorsFunction},
    // Date formatting and parsing
    {"StrDate", kSafe, &StrDateFunction},
    {"StrXmlDate", kSafe, &StrXmlDateFunction},
    {"StrShortDate", kSafe, &StrShortDateFunction},
    {"StrLongDate", kSafe, &StrLongDateFunction},
    {"StrMimeDate", kSafe, &StrMimeDateFunction},
    {"StrTime", kSafe, &StrTimeFunction},
    {"ParseDate", kSafe, &ParseDateFunction},
    {"ParseMimeDate", kSafe, &ParseMimeDateFunction},
    {"IsValidDate", kSafe, &IsValidDateFunction},
    // Date parts, arithmetic and time zones
    {"DateNewTime", kSafe, &DateNewTimeFunction},
    {"DateNewTimeZone", kSafe, &DateNewTimeZoneFunction},
    {"Year", kSafe, &YearFunction},
    {"Month", kSafe, &MonthFunction},
    {"Day", kSafe, &DayFunction},
    {"WeekDay", kSafe, &WeekDayFunction},
    {"Hour", kSafe, &HourFunction},
    {"Minute", kSafe, &MinuteFunction},
    {"Second", kSafe, &SecondFunction},
    {"TimeZone", kSafe, &TimeZoneFunction},
    {"DateToRawSeconds", kSafe, &DateToRawSecondsFunction},
    {"RawSecondsToDate", kSafe, &RawSecondsToDateFunction},
    {"UtcDateToLocalDate", kSafe, &UtcDateToLocalDateFunction},
    {"DateDiff", kSafe, &DateDiffFunction},
    {"DateOffset", kSafe, &DateOffsetFunction},
    {"UtcToLocalDate", kSafe, &UtcToLocalDateFunction},
    {"DateToLocalDate", kSafe, &DateToLocalDateFunction},
    {"DateToTimeZoneDate", kSafe, &DateToTimeZoneDateFunction},
    {"GetLocalTimeZone", kApplication, &GetLocalTimeZoneFunction},
    // Simple and standard string encryption
    {"StrSimpleEncrypt", kSafe, &StrSimpleEncryptFunction},
    {"StrSimpleDecrypt", kSafe, &StrSimpleDecryptFunction},
    {"StrStdEncrypt", kApplication, &StrStdEncryptFunction},
    {"StrStdDecrypt", kApplication, &StrStdDecryptFunction},
    // Package and application-level encryption
    {"PackageEncrypt", kApplication, &PackageEncryptFunction},
    {"PackageDecrypt", kApplication, &PackageDecryptFunction},
    {"GeneratePrivateKeyFromPassword", kApplication, &GeneratePrivateKeyFromPasswordFunction},
    {"AppLevelEncrypt", kApplication, &AppLevelEncryptFunction},
    {"AppLevelDecrypt", kApplication, &AppLevelDecryptFunction},
    {"InitAppLevelEncryption", kUnrestricted, &InitAppLevelEncryptionFunction},
    // Password hashes, digests and comparisons
    {"PasswordHash", kApplication, &PasswordHashFunction},
    {"PasswordVerify", kApplication, &PasswordVerifyFunction},
    {"HexData", kSafe, &HexDataFunction},
    {"DataFromHex", kSafe, &DataFromHexFunction},
    {"Min", kSafe, &MinFunction},
    {"Max", kSafe, &MaxFunction},
    {"Compare", kSafe, &CompareFunction},
    {"CRC", kSafe, &CRCFunction},
    {"FNV1a64", kSafe, &FNV1a64Function},
    {"Md5", kSafe, &Md5Function},
    {"Md5Hex", kSafe, &Md5HexFunction},
    {"PamMd5", kSafe, &PamMd5Function},
    {"CheckPamMd5", kSafe, &CheckPamMd5Function},
    {"SHA1", kSafe, &SHA1Function},
    {"SHA1Base64", kSafe, &SHA1Base64Function},
    {"SHA256", kSafe, &SHA256Function},
    // Array access and aggregates
    {"IsArray", kSafe, &IsArrayFunction},
    {"ArrayFirstElem", kSafe, &ArrayFirstElemFunction},
    {"ArrayOptFirstElem", kSafe, &ArrayOptFirstElemFunction},
    {"ArrayMin", kSafe, &ArrayMinFunction},
    {"ArrayOptMin", kSafe, &ArrayOptMinFunction},
    {"ArrayMax", kSafe, &ArrayMaxFunction},
    {"ArrayOptMax", kSafe, &ArrayOptMaxFunction},
    {"ArraySum", kSafe, &ArraySumFunction},
    {"ArrayCount", kSafe, &ArrayCountFunction},
    {"ArrayOptSize", kSafe, &ArrayOptSizeFunction},
    // Array sorting
    {"ArraySort", kSafe, &ArraySortFunction},
    // Array search and selection
    {"ArrayFind", kSafe, &ArrayFindFunction},
    {"ArrayOptFind", kSafe, &ArrayOptFindFunction},
    {"ArrayOptFindByKey", kSafe, &ArrayOptFindByKeyFunction},
    {"ArrayOptFindBySortedKey", kSafe, &ArrayOptFindBySortedKeyFunction},
    {"ArraySelect", kSafe, &ArraySelectFunction},
    {"ArraySelectAll", kSafe, &ArraySelectAllFunction},
    {"ArraySelectByKey", kSafe, &ArraySelectByKeyFunction},
    {"ArraySelectBySortedKey", kSafe, &ArraySelectBySortedKeyFunction},
    {"ArraySelectBySortedKeyPrefix", kSafe, &ArraySelectBySortedKeyPrefixFunction},
    {"ArraySelectHierSubset", kSafe, &ArraySelectHierSubsetFunction},
    {"ArrayDirect", kSafe, &ArrayDirectFunction},
    // Array combination and extraction
    {"ArrayExtract", kSafe, &ArrayExtractFunction},
    {"ArrayExtractKeys", kSafe, &ArrayExtractKeysFunction},
    {"ArrayRange", kSafe, &ArrayRangeFunction},
    {"ArrayUnion", kSafe, &ArrayUnionFunction},
    {"ArrayExpand", kSafe, &ArrayExpandFunction},
    {"ArrayIntersect", kSafe, &ArrayIntersectFunction},
    {"ArrayMerge", kSafe, &ArrayMergeFunction},
    {"ArraySelectDistinct", kSafe, &ArraySelectDistinctFunction},
    {"ArraySelectDistinctKeys", kSafe, &ArraySelectDistinctKeysFunction},
    // URL construction and parts
    {"Url", kSafe, &UrlFunction},
    {"AbsoluteUrl", kSafe, &AbsoluteUrlFunction},
    {"IsAbsoluteUrlStr", kSafe, &IsAbsoluteUrlStrFunction},
    {"WebAppUrl", kApplication, &WebAppUrlFunction},
    {"UrlAppendPath", kSafe, &UrlAppendPathFunction},
    {"UrlToFilePath", kSafe, &UrlToFilePathFunction},
    {"UrlToOptFilePath", kSafe, &UrlToOptFilePathFunction},
    {"FilePathToUrl", kSafe, &FilePathToUrlFunction},
    {"UrlParent", kSafe, &UrlParentFunction},
    {"UrlParam", kSafe, &UrlPartFunction},
    {"UrlQuery", kSafe, &UrlQueryFunction},
    {"UrlQueryAlt", kSafe, &UrlQueryAltFunction},
    {"UrlSchema", kSafe, &UrlPartFunction},
    {"UrlHost", kSafe, &UrlPartFunction},
    {"UrlPath", kSafe, &UrlPartFunction},
    {"UrlPathSuffix", kSafe, &UrlPathSuffixFunction},
    {"ReplaceUrlPathSuffix", kSafe, &ReplaceUrlPathSuffixFunction},
    // URL, query, form and header encodings
    {"UrlEncode", kSafe, &UrlEncodeFunction},
    {"UrlEncode16", kSafe, &UrlEncode16Function},
    {"UrlEncodeQuery", kSafe, &UrlEncodeQueryFunction},
    {"UrlEncodeQueryExt", kSafe, &UrlEncodeQueryExtFunction},
    {"UrlDecode", kSafe, &UrlDecodeFunction},
    {"UrlDecode16", kSafe, &UrlDecode16Function},
    {"MultipartFormEncode", kSafe, &MultipartFormEncodeFunction},
    {"Base64Encode", kSafe, &Base64EncodeFunction},
    {"Base64Decode", kSafe, &Base64DecodeFunction},
    {"ParseConfig", kSafe, &ParseConfigFunction},
    {"ParseHeaderPairs", kSafe, &ParseHeaderPairsFunction},
    {"EncodeMimeHeaderValue", kSafe, &EncodeMimeHeaderValueFunction},
    // Content types and HTML text
    {"UrlStdContentType", kSafe, &UrlStdContentTypeFunction},
    {"ContentTypeToFileNameSuffix", kApplication, &ContentTypeToFileNameSuffixFunction},
    {"XmlEscape", kApplication, &XmlEscapeFunction},
    {"HtmlEncode", kApplication, &HtmlEncodeFunction},
    {"HtmlEncodeDoc", kApplication, &HtmlEncodeDocFunction},
    {"HtmlToPlainText", kApplication, &HtmlToPlainTextFunction},
    {"HtmlNewCharset", kApplication, &HtmlNewCharsetFunction},
    // Character-set conversion
    {"EncodeCharset", kApplication, &EncodeCharsetFunction},
    {"DecodeCharset", kApplication, &DecodeCharsetFunction},
    {"AdjustUtf8", kApplication, &AdjustUtf8Function},
    {"RestoreBrokenCharsetEncoding", kApplication, &RestoreBrokenCharsetEncodingFunction},
    {"Utf16ToUtf8", kApplication, &Utf16ToUtf8Function},
    // Loading and storing URL data
    {"UrlExists", kApplication, &UrlExistsFunction},
    {"LoadUrlData", kUrlRead, &LoadUrlDataFunction},
    {"LoadUrlText", kUrlRead, &LoadUrlTextFunction},
    {"LoadUrlPlainText", kUrlRead, &LoadUrlPlainTextFunction},
    {"PutUrlData", kFiles, &PutUrlDataFunction},
    {"PutUrlText", kFiles, &PutUrlTextFunction},
    {"EnumerateUrls", kUrlRead, &EnumerateUrlsFunction},
    // Word and compound HTML documents
    {"LoadWordHtml", kFiles, &LoadWordHtmlFunction},
    {"PutWordHtml", kFiles, &PutWordHtmlFunction},
    {"BuildCompoundHtml", kFiles, &BuildCompoundHtmlFunction},
    {"ExtractCompoundHtml", kFiles, &ExtractCompoundHtmlFunction},
    {"GetCompoundHtmlAttc", kApplication, &GetCompoundHtmlAttcFunction},
    {"AdjustHtml", kApplication, &AdjustHtmlFunction},
    {"BuildWebHtml", kApplication, &BuildWebHtmlFunction},
    {"GetHtmlCharset", kApplication, &GetHtmlCharsetFunction},
    // File names, sizes, dates and tests
    {"UrlFileName", kSafe, &UrlFileNameFunction},
    {"FileName", kSafe, &FileNameFunction},
    {"UrlFileSize", kFiles, &UrlFileSizeFunction},
    {"FileSize", kFiles, &FileSizeFunction},
    {"UrlModDate", kFiles, &UrlModDateFunction},
    {"IsAbsoluteFilePath", kApplication, &IsAbsoluteFilePathFunction},
    {"FileExists", kFiles, &FileExistsFunction},
    {"FilePathExists", kFiles, &FilePathExistsFunction},
    {"FileIsBusy", kFiles, &FileIsBusyFunction},
    {"IsDirectory", kFiles, &IsDirectoryFunction},
    {"PathIsDirectory", kFiles, &PathIsDirectoryFunction},
    {"ParentDirectory", kFiles, &ParentDirectoryFunction},
    {"GetFileCreationDate", kFiles, &GetFileCreationDateFunction},
    {"GetFileModDate", kFiles, &GetFileModDateFunction},
    // Directory listing
    {"ReadDirectory", kFiles, &ReadDirectoryFunction},
    {"ReadDirectoryByPath", kFiles, &ReadDirectoryByPathFunction},
    // File data, copying, moving and URL mappings
    {"CopyUrl", kFiles, &CopyUrlFunction},
    {"CopyFile", kFiles, &CopyFileFunction},
    {"AddUrlMapping", kFiles, &AddUrlMappingFunction},
    {"MoveFile", kFiles, &MoveFileFunction},
    {"LoadFileData", kFiles, &LoadFileDataFunction},
    {"LoadFileDataRange", kFiles, &LoadFileDataRangeFunction},
    {"PutFileDataRange", kFiles, &PutFileDataRangeFunction},
    {"LoadFileText", kFiles, &LoadFileTextFunction},
    {"PutFileData", kFiles, &PutFileDataFunction},
    {"PutFileText", kFiles, &PutFileTextFunction},
    // File access, directories, links, deletion and temporary files
    {"SetFileAccess", kFiles, &SetFileAccessFunction},
    {"CreateDirectory", kFiles, &CreateDirectoryFunction},
    {"ObtainDirectory", kFiles, &ObtainDirectoryFunction},
    {"CreateShellLink", kFiles, &CreateShellLinkFunction},
    {"DeleteUrl", kFiles, &DeleteUrlFunction},
    {"DeleteFile", kFiles, &DeleteFileFunction},
    {"DeleteDirectory", kFiles, &DeleteDirectoryFunction},
    {"ObtainTempFile", kFiles, &ObtainTempFileFunction},
    {"ObtainSessionTempFile", kFiles, &ObtainSessionTempFileFunction},
    {"ObtainTempDirectoryPath", kFiles, &ObtainTempDirectoryPathFunction},
    // Compression
    {"GZipCompress", kFiles, &GZipCompressFunction},
    {"ZipCreate", kFiles, &ZipCreateFunction},
    {"ZipExtract", kFiles, &ZipExtractFunction},
    // HTTP requests from script
    {"HttpRequest", kUrlRead, &HttpRequestFunction},
    {"SetHttpDefaultAuth", kProcess, &SetHttpDefaultAuthFunction},
    {"SetHttpCookie", kUnrestricted, &SetHttpCookieFunction},
    {"ClearHttpCookies", kUnrestricted, &ClearHttpCookiesFunction},
    {"SetTcpDefaultConnTimeout", kProcess, &SetTcpDefaultConnTimeoutFunction},
    // Process execution and shell
    {"ProcessExecute", kSystem, &ProcessExecuteFunction, 1},
    {"ShellExecute", kSystem, &ShellExecuteFunction, 2},
    // Memory and stored OLE objects
    {"GetCurProcessUsedMemorySize", kUnrestricted, &GetCurProcessUsedMemorySizeFunction},
    {"CollectMemory", kUnrestricted, &CollectMemoryFunction},
    {"ParseStoredOleObject", kUnrestricted, &ParseStoredOleObjectFunction},
    // System paths and command line
    {"FilePath", kFiles, &FilePathFunction},
    {"AppDirectoryPath", kFiles, &AppDirectoryPathFunction},
    {"GetCommandLineArgs", kProcess, &GetCommandLineArgsFunction},
    {"AppDataDirectoryPath", kFiles, &AppDataDirectoryPathFunction},
    {"UserDataDirectoryPath", kFiles, &UserDataDirectoryPathFunction},
    {"GetShellFolderPath", kFiles, &GetShellFolderPathFunction},
    // Reports
    {"BuildFullReport", kApplication, &BuildFullReportFunction},
    // Each picture the form names is read with the caller's URL rule.
    {"ReportToRtf", kApplication, &ReportToRtfFunction},
    {"ReportToHtml", kApplication, &ReportToHtmlFunction},
    // Daemon control
    {"RegisterDaemon", kSystem, &RegisterDaemonFunction, 3},
    {"UnregisterDaemon", kSystem, &UnregisterDaemonFunction, 1},
    {"DaemonGetState", kUnrestricted, &DaemonGetStateFunction},
    {"UserDaemonGetState", kUnrestricted, &UserDaemonGetStateFunction},
    {"DaemonGetStateParam", kUnrestricted, &DaemonGetStateParamFunction},
    {"DaemonStart", kSystem, &DaemonStartFunction, 1},
    {"DaemonStop", kSystem, &DaemonStopFunction, 1},
    {"UserDaemonStop", kSystem, &UserDaemonStopFunction, 1},
    // Modal tasks and icons
    {"StartModalTask", kUnrestricted, &StartModalTaskFunction},
    {"FinishModalTask", kUnrestricted, &FinishModalTaskFunction},
    {"ModalTaskMsg", kUnrestricted, &ModalTaskMsgFunction},
    {"ExtractIconImage", kUnrestricted, &ExtractIconImageFunction},
    // Thread incumbency, security context and environment
    {"GetSysEnvironmentVariable", kProcess, &GetSysEnvironmentVariableFunction},
    {"SetSecurityContext", kUnrestricted, &NoContextFunction},
    {"GetSecurityContext", kUnrestricted, &NoContextFunction},
    {"SetActiveThreadIncumbency", kUnrestricted, &NoContextFunction},
    {"GetActiveThreadIncumbency", kUnrestricted, &NoContextFunction},
    {"CancelThreadByUniqueId", kProcess, &CancelThreadByUniqueIdFunction},
    {"GetHttpInfo", kUnrestricted, &GetHttpInfoFunction},
    // Registry
    {"GetSysRegStrValue", kUnrestricted, &GetSysRegStrValueFunction},
    {"SetSysRegStrValue", kSystem, &SetSysRegStrValueFunction, 3},
    {"GetSysRegIntegerValue", kUnrestricted, &GetSysRegIntegerValueFunction},
    {"SetSysRegIntegerValue", kSystem, &SetSysRegIntegerValueFunction, 3},
    {"RemoveSysRegKey", kSystem, &RemoveSysRegKeyFunction, 1},
    {"SysRegKeyExists", kSystem, &SysRegKeyExistsFunction, 1},
    {"RemoveEmptySysRegKey", kSystem, &RemoveEmptySysRegKeyFunction, 1},
    {"GetSysRegKeyChildNames", kSystem, &GetSysRegKeyChildNamesFunction, 1},
    // Office automation
    {"ExcelCodePageExecute", kSystem, &ExcelCodePageExecuteFunction},
    {"WordExecute", kSystem, &WordExecuteFunction, 3},
    {"AddOutlookEvent", kSystem, &AddOutlookEventFunction, 3},
    // Call map
    {"CollectCallMap", kApplication, &CollectCallMapFunction},
    // Database storage hook
    {"SetDbStorageHook", kUnrestricted, nullptr},
    // Person and organisation names
    {"OrgDispName", kApplication, &OrgDispNameFunction},
    {"PersonShortName", kApplication, &PersonShortNameFunction},
    {"PersonGender", kApplication, &PersonGenderFunction},
    {"PersonModLastname", kApplication, &PersonModLastnameFunction},
};

}  // namespace

// Answers the first row of the constant table, for callers that go through all rows, in the order
// they are written above. No row marks the end, so the pointer has to be used together with
// BuiltinFunctionCount: the valid indexes run from 0 to the count minus 1. The rows belong to the
// table and must not be freed. Such a caller also meets the rows with a null function, just as a
// lookup by name does.
const BuiltinFunction* BuiltinFunctions() { return kFunctions; }

// Taken from the array's own type, so adding or removing a row needs no second edit. It counts
// script names and not distinct functions: the rows Int and IntID add two although both point to
// IntFunction. Rows with a null function are counted as well, so the number can be larger than the
// number of names that can be called.
size_t BuiltinFunctionCount() { return std::size(kFunctions); }

// The name is an atom of MemberNameTable, not a text; an atom from another table would miss or hit
// the wrong row. There are three outcomes to tell apart. The atom of "ArraySort" gives a row with
// kSafe and ArraySortFunction, the atom of "SafeObject" gives a row whose function is null, and an
// atom that no row has gives nullptr. A caller that tests only the returned pointer would still
// call through null in the second case. The row's class is reported but not enforced here.
const BuiltinFunction* FindBuiltinFunction(uint64_t name) {
  // Built once, on the first call (thread-safe), and read without a lock.
  static const std::unordered_map<uint64_t, const BuiltinFunction*> by_name = [] {
    // Filled as a local first because the finished index is const: this lambda is the only place
    // that can add to it. Keys are the numeric atoms, so a lookup hashes one integer and compares
    // no text. The values are pointers to rows and not copies, which keeps the class, the function
    // and the fourth value in one place, the table itself.
    std::unordered_map<uint64_t, const BuiltinFunction*> rows;
    // The loop variable has to be a reference. With a copy, the address taken in the body would be
    // that of a local that ends with each pass, and every pointer in the index would dangle; as it
    // is, the address is that of the row in kFunctions.
    for (const BuiltinFunction& row : kFunctions) {
      // Interning gives equal texts the same number, so the atom made here matches the one a
      // caller gets for the same name from the same table, whichever of the two asks first.
      // emplace does not replace an existing key: if two rows had the same name, the earlier one
      // would be found and the later one ignored without any error, though both would still be
      // counted and listed. When adding a row, check that its name is new.
      rows.emplace(MemberNameTable().InternText(row.name), &row);
    }
    // Handing the map over to the static leaves its contents valid, because the stored pointers
    // lead into kFunctions and not into the map. If building it throws, for instance when memory
    // runs out, the static stays uninitialized and the next call runs the lambda again from the
    // start.
    return rows;
  }();
  // find leaves the index as it is when the atom is absent, whereas operator[] would insert an
  // empty entry and does not compile on a const map. That a miss changes nothing matters because
  // several threads may look up names at the same time without a lock.
  const auto found = by_name.find(name);
  // The answer points into the constant table, so it stays valid for the rest of the program and
  // may be kept by the caller. nullptr means only that no row has this name; it does not say
  // whether the script itself defines something under it.
  return found != by_name.end() ? found->second : nullptr;
}

// Has the same parameters and result type as the functions declared with TARVO_BUILTIN, so it fits
// wherever a pointer to one of them is expected. The parameters are unnamed because none is used:
// the call fails in the same way whatever the arguments are, it evaluates nothing, and the result
// is left as the caller passed it. A caller therefore has to look at the status before it reads
// the result.
int UnavailableBuiltin(uint64_t, JsArgList*, JsEnvironment*, const JsSourcePos&, BmVariant*) {
  (void)GetThreadError(3);  // a fresh error of its own, no message to add
  // The same number goes to GetThreadError and back to the caller, so that the error recorded for
  // the thread and the returned status speak of one failure. Change both together. ArrayArg above
  // answers 3 too, for an argument that is not an object, so the status alone does not tell a
  // caller that the function was unavailable.
  return 3;
}
