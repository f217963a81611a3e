// The Notes C API entry points this server binds by name, in lookup order,
// with the call shapes it uses. Handles are 32-bit, statuses 16-bit; the
// entry points nothing here calls are bound as plain addresses, but loading
// still requires them.
#pragma once

#include <cstdint>
#include <type_traits>

using NotesStatus = uint16_t;
using NotesHandle = uint32_t;

// Where an item or its value lies: a pool and an offset in it.
struct NotesBlockId {
  // A handle, not an address. OSLockObject turns it into the pool's base address, and that address
  // may be used only until the matching OSUnlockObject. The struct is passed by value to
  // NSFItemInfoNext, NSFNoteExtractFile and ConvertItemToText, so the order and widths of its
  // members are part of those calls.
  NotesHandle pool;
  // Counted in bytes from the locked base. For a value at offset 100, the file size field of an
  // attachment, 22 bytes into the value, is read at base + 122. The offset says nothing about how
  // long the value is; that comes separately from NSFItemInfo and has to be checked before
  // reading.
  uint16_t offset;
};
// The library's time value, eight bytes that are passed on as they are. LastModified gets it from
// NSFDbGetNoteInfo and hands it to ConvertTIMEDATEToText instead of taking the words apart.
struct NotesTime {
  // Two separate 32-bit words and not one 64-bit number, which keeps the alignment at four bytes.
  // The library fills them through a pointer, so neither their number nor their width may change.
  uint32_t innards[2];
};
// A reading position in a view's index.
struct NotesCollectionPosition {
  // The index of the last tumbler entry in use, one less than the depth. The third child of the
  // fifth entry under the second top-level entry, 2.5.3, has level 2 and the tumbler {2, 5, 3}; a
  // top-level entry has level 0.
  uint16_t level;
  // With level before it and max_level after it, this fills the first four bytes exactly, so
  // tumbler starts at offset 4 without padding. Widening either of the byte fields would shift the
  // tumbler away from where the library looks for it.
  uint8_t min_level;
  uint8_t max_level;
  // One number per depth, outermost first. Entries beyond level are not part of the position, so
  // two positions should be compared only up to and including index level.
  uint32_t tumbler[32];
};
// 2 + 1 + 1 + 32 * 4 = 132 bytes. NIFReadEntries and NIFFindByKey take the position by pointer and
// cannot tell how large the caller's struct is, so a change in layout has to stop the build here
// and not show up as wrong positions or overwritten memory.
static_assert(sizeof(NotesCollectionPosition) == 132);
// The first 16 bytes are the note's universal ID.
struct NotesOriginatorId {
  // UnidToText reads just the first 16 bytes, but NSFDbGetNoteInfo writes a complete originator ID
  // through the pointer, which also holds sequence data. Cutting the array down to the 16 bytes in
  // use would let that call write past its end.
  uint8_t bytes[36];
};

// X(name, function type)
#define TARVO_NOTES_ENTRY_POINTS(X)                                                                \
  X(NotesInitExtended, uint32_t (*)(int argc, char** argv))                                        \
  X(NotesTerm, void (*)())                                                                         \
  X(NotesInitThread, NotesStatus (*)())                                                            \
  X(NotesTermThread, void (*)())                                                                   \
  X(NLS_load_charset, NotesStatus (*)(uint16_t charset, void** info))                              \
  X(NLS_unload_charset, NotesStatus (*)(void* info))                                               \
  X(NSFDbOpen, NotesStatus (*)(const char* path, NotesHandle* db))                                 \
  X(NSFDbClose, NotesStatus (*)(NotesHandle db))                                                   \
  X(NSFNoteCreate, NotesStatus (*)(NotesHandle db, NotesHandle * note))                            \
  X(NSFNoteOpen, NotesStatus (*)(NotesHandle db, uint32_t note_id, uint16_t flags, NotesHandle*))  \
  X(NSFNoteOpenByUNID,                                                                             \
    NotesStatus (*)(NotesHandle db, const uint8_t* unid, uint16_t flags, NotesHandle*))            \
  X(NSFNoteClose, NotesStatus (*)(NotesHandle note))                                               \
  X(NSFNoteUpdate, NotesStatus (*)(NotesHandle note, uint16_t flags))                              \
  X(NSFNoteDelete, NotesStatus (*)(NotesHandle db, uint32_t note_id, uint16_t flags))              \
  X(NSFNoteComputeWithForm, NotesStatus (*)(NotesHandle note, NotesHandle form, uint32_t flags,    \
                                            void* callback, void* data))                           \
  X(NSFProfileOpen, void (*)())                                                                    \
  X(NSFDbGetNoteInfo,                                                                              \
    NotesStatus (*)(NotesHandle db, uint32_t note_id, NotesOriginatorId * originator,              \
                    NotesTime * modified, uint16_t * note_class))                                  \
  X(NSFNoteGetInfo, void (*)(NotesHandle note, uint16_t what, void* out))                          \
  X(NSFItemAppend, void (*)())                                                                     \
  X(NSFItemDelete, void (*)())                                                                     \
  X(NSFItemDeleteByBLOCKID, void (*)())                                                            \
  X(NSFItemTextEqual, void (*)())                                                                  \
  X(NSFItemInfo,                                                                                   \
    NotesStatus (*)(NotesHandle note, const char* name, uint16_t name_length, NotesBlockId* item,  \
                    uint16_t* type, NotesBlockId* value, uint32_t* value_length))                  \
  X(NSFItemInfoNext, NotesStatus (*)(NotesHandle note, NotesBlockId previous, const char* name,    \
                                     uint16_t name_length, NotesBlockId* item, uint16_t* type,     \
                                     NotesBlockId* value, uint32_t* value_length))                 \
  X(NSFItemLongCompare, void (*)())                                                                \
  X(NSFItemGetText, uint16_t (*)(NotesHandle note, const char* name, char* buffer, uint16_t room)) \
  X(NSFItemSetText,                                                                                \
    NotesStatus (*)(NotesHandle note, const char* name, const char* text, uint16_t length))        \
  X(NSFItemCreateTextList,                                                                         \
    NotesStatus (*)(NotesHandle note, const char* name, const char* text, uint16_t length))        \
  X(NSFItemAppendTextList, NotesStatus (*)(NotesHandle note, const char* name, const char* text,   \
                                           uint16_t length, bool allow_duplicates))                \
  X(NSFItemGetTextListEntries, void (*)())                                                         \
  X(NSFItemGetTextListEntry, void (*)())                                                           \
  X(NSFItemGetNumber, bool (*)(NotesHandle note, const char* name, double* number))                \
  X(NSFItemSetNumber, NotesStatus (*)(NotesHandle note, const char* name, const double* number))   \
  X(NSFItemGetTime, bool (*)(NotesHandle note, const char* name, NotesTime* time))                 \
  X(NSFItemSetTime, NotesStatus (*)(NotesHandle note, const char* name, const NotesTime* time))    \
  X(NSFNoteAttachFile, NotesStatus (*)(NotesHandle note, const char* item, uint16_t item_length,   \
                                       const char* path, const char* name, uint16_t compression))  \
  X(NSFNoteDetachFile, void (*)())                                                                 \
  X(NSFNoteExtractFile,                                                                            \
    NotesStatus (*)(NotesHandle note, NotesBlockId item, const char* path, void* key))             \
  X(NSFFormulaCompile,                                                                             \
    NotesStatus (*)(const char* name, uint16_t name_length, const char* formula,                   \
                    uint16_t formula_length, NotesHandle* compiled, uint16_t* compiled_length,     \
                    NotesStatus* compile_error, uint16_t* line, uint16_t* column,                  \
                    uint16_t* offset, uint16_t* length))                                           \
  X(NSFComputeStart, NotesStatus (*)(uint16_t flags, void* formula, NotesHandle* compute))         \
  X(NSFComputeStop, NotesStatus (*)(NotesHandle compute))                                          \
  X(NSFComputeEvaluate,                                                                            \
    NotesStatus (*)(NotesHandle compute, NotesHandle note, NotesHandle * result,                   \
                    uint16_t * result_length, bool* deleted, bool* changed, bool* modified))       \
  X(NIFFindDesignNoteExt, NotesStatus (*)(NotesHandle db, const char* name, uint16_t note_class,   \
                                          const char* flags, uint32_t* note_id, uint32_t options)) \
  X(NIFFindByName, void (*)())                                                                     \
  X(NIFOpenCollection,                                                                             \
    NotesStatus (*)(NotesHandle view_db, NotesHandle data_db, uint32_t view_id, uint16_t flags,    \
                    NotesHandle unread, NotesHandle * collection, void*, void*, void*, void*))     \
  X(NIFReadEntries,                                                                                \
    NotesStatus (*)(NotesHandle collection, NotesCollectionPosition * position,                    \
                    uint16_t skip_navigator, uint32_t skip_count, uint16_t return_navigator,       \
                    uint32_t return_count, uint32_t return_mask, NotesHandle * buffer,             \
                    uint16_t * buffer_length, uint32_t * skipped, uint32_t * returned,             \
                    uint16_t * signal_flags))                                                      \
  X(NIFFindByKey, NotesStatus (*)(NotesHandle collection, const void* key, uint16_t find_flags,    \
                                  NotesCollectionPosition* position, uint32_t* match_count))       \
  X(NIFCloseCollection, NotesStatus (*)(NotesHandle collection))                                   \
  X(OSPathNetConstruct,                                                                            \
    NotesStatus (*)(const char* port, const char* server, const char* file, char* path))           \
  X(OSLockObject, void* (*)(NotesHandle handle))                                                   \
  X(OSUnlockObject, bool (*)(NotesHandle handle))                                                  \
  X(OSMemFree, NotesStatus (*)(NotesHandle handle))                                                \
  X(OSTranslate,                                                                                   \
    uint16_t (*)(uint16_t mode, const char* in, uint16_t in_length, char* out, uint16_t out_room)) \
  X(OSLoadLibrary, void (*)())                                                                     \
  X(OSFreeLibrary, void (*)())                                                                     \
  X(OSLoadString, uint16_t (*)(void* module, NotesStatus status, char* buffer, uint16_t room))     \
  X(OSGetEnvironmentString, bool (*)(const char* name, char* buffer, uint16_t room))               \
  X(IDScan, bool (*)(NotesHandle table, bool first, uint32_t* note_id))                            \
  X(ConvertItemToText,                                                                             \
    NotesStatus (*)(NotesBlockId value, uint32_t length, const char* separator,                    \
                    uint16_t line_length, NotesHandle* text, uint32_t* text_length, bool tabs))    \
  X(ConvertTIMEDATEToText,                                                                         \
    NotesStatus (*)(const void* intl, const void* format, const NotesTime* time, char* buffer,     \
                    uint16_t room, uint16_t* length))                                              \
  X(ConvertTextToTIMEDATE, NotesStatus (*)(const void* intl, const void* format, char** text,      \
                                           uint16_t max_length, NotesTime* time))                  \
  X(CompoundTextCreate, void (*)())                                                                \
  X(CompoundTextAddTextExt, void (*)())                                                            \
  X(CompoundTextClose, void (*)())                                                                 \
  X(ODSLength, void (*)())                                                                         \
  X(ODSWriteMemory, void (*)())                                                                    \
  X(EnumCompositeBuffer, void (*)())                                                               \
  X(EnumCompositeFile, void (*)())                                                                 \
  X(ListGetText, NotesStatus (*)(const void* list, bool prefixed, uint16_t entry, char** text,     \
                                 uint16_t* length))                                                \
  X(FTOpenSearch, NotesStatus (*)(NotesHandle * search))                                           \
  X(FTSearch,                                                                                      \
    NotesStatus (*)(NotesHandle db, NotesHandle * search, NotesHandle collection,                  \
                    const char* query, uint32_t options, uint16_t limit, NotesHandle id_table,     \
                    uint32_t* match_count, void* reserved, NotesHandle* results))                  \
  X(FTCloseSearch, NotesStatus (*)(NotesHandle search))                                            \
  X(HTMLCreateConverter, NotesStatus (*)(NotesHandle * converter))                                 \
  X(HTMLDestroyConverter, NotesStatus (*)(NotesHandle converter))                                  \
  X(HTMLConvertItem,                                                                               \
    NotesStatus (*)(NotesHandle converter, NotesHandle db, NotesHandle note, const char* name))    \
  X(HTMLGetProperty, NotesStatus (*)(NotesHandle converter, uint32_t property, void* out))         \
  X(HTMLGetText,                                                                                   \
    NotesStatus (*)(NotesHandle converter, uint32_t offset, uint32_t * length, char* buffer))      \
  X(SECKFMUserInfo, NotesStatus (*)(uint16_t what, char* name, void* license))                     \
  X(SECKFMSwitchToIDFile,                                                                          \
    NotesStatus (*)(const char* id_file, const char* password, char* user_name,                    \
                    uint16_t user_name_room, uint32_t flags, void* reserved))

// One typed pointer per list entry, null until the library is bound. Entries listed as void (*)()
// have only a placeholder shape: before calling one, such as NSFNoteDetachFile, give it its real
// parameters in the list. Binding goes by name, so the compiler cannot notice a wrong signature;
// the call would simply pass its arguments wrongly.
struct NotesEntryPoints {
// The alias is needed because a function pointer type cannot be followed by a name: void (*)()
// NotesTerm is not a valid declaration, but std::type_identity_t<void (*)()> NotesTerm is. The
// commas inside a parameter list do not split the macro's arguments, since they stand within
// parentheses.
#define TARVO_NOTES_FIELD(name, type) std::type_identity_t<type> name = nullptr;
  // Fields and names are expanded from the same list, so position i means the same entry point in
  // both: 0 is NotesInitExtended and 78, the last, is SECKFMSwitchToIDFile. Add, remove or move an
  // entry in the list only, so that the two cannot drift apart.
  TARVO_NOTES_ENTRY_POINTS(TARVO_NOTES_FIELD)
#undef TARVO_NOTES_FIELD
};

// The names in lookup order.
constexpr const char* kNotesEntryPointNames[] = {
#define TARVO_NOTES_NAME(name, type) #name,
    TARVO_NOTES_ENTRY_POINTS(TARVO_NOTES_NAME)
#undef TARVO_NOTES_NAME
};
// The array's size divided by that of one pointer. With 8-byte pointers that is 632 / 8 = 79.
constexpr int kNotesEntryPointCount = sizeof kNotesEntryPointNames / sizeof *kNotesEntryPointNames;
// Guards against an entry being dropped from or added to the list by accident; a deliberate change
// must update this number too. Every listed name is required when loading, so one more entry is
// also one more reason for a library to be rejected. The check covers the number only, not the
// spelling or the order of the names.
static_assert(kNotesEntryPointCount == 79);
