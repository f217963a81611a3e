// Record and document trees of the stores that keep an object's fields in
// a catalog (the block file's rows, the single-XML storage document): the
// record holds each EXT-DATA value as the reference to the document's
// stored large field, never as a second copy of its bytes.
//
// The document owns those fields: its save stores, rewrites and deletes
// them through the type's provider, and the deletion of the document frees
// them. The record only refers to them, so a store never queues a record's
// field for deletion or stores it again (ForgetLargeFieldRefs before a
// record's value is dropped).
#pragma once

class XmElem;

// AssignElemTree (no options) of source into target, except that an
// EXT-DATA string whose source holds a stored field that is current (an id,
// no change since it was stored) passes its reference (id, size, the bytes
// as far as they are loaded) instead of its value, unloaded values are not
// fetched, and the target's copy is unchanged. Other EXT-DATA values (inline
// ones, such as rows written before records kept references, and values
// changed since their field was stored) are assigned as values. The two
// trees may come from different forms (the catalog form clones the
// object's): their strings are paired by name and position.
[[nodiscard]] int AssignKeepingLargeFieldRefs(XmElem* target, XmElem* source);

// Makes every EXT-DATA string of the subtree forget its field without
// queueing it for deletion, so that clearing or removing a record that
// only referred to its document's fields leaves them alone.
void ForgetLargeFieldRefs(XmElem* element);
