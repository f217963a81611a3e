// Binding a loaded form: its code library, its events and, for catalog
// forms, their handlers and hierarchy fields. The form reader runs them at
// the end of a load (catalog checks, code library, events); forms made
// from a script file call BindCodeLibraryToForm themselves.
#pragma once

class XmForm;

// Reads the form's code library (codeLibUrl) and binds each function to the
// top element's METHOD of its name, adding METHODs for functions the form
// does not declare. Records the library file's time (watched flag) for
// reloads. Fails with the library's open, read or parse status, or 8:
// "Code library may contain only function declarations", "'<f>' already
// declared" (each with the position), "Inavalid code library structure",
// "No matching function for '<m>' property".
[[nodiscard]] int BindCodeLibraryToForm(XmForm* form);

// The checks of a catalog form: a simple record array with an "id", the
// matching and build handlers (stored in the form's catalog handler
// slots), and for hierarchical catalogs an integer parent-id element, made
// INDEXED, and the fields __hcc and __hlevel (not under ObjectModel).
[[nodiscard]] int CheckCatalogForm(XmForm* form);
