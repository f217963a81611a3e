// The readers of edit fields, lists and grids, and rows: each reads its
// type's attributes and then the item's body; a MULTIPLE row is then
// expanded into a loop of its copies and an add row.
#pragma once

struct FaAttrReader;

[[nodiscard]] int ParseEditAttrs(const FaAttrReader& r);
[[nodiscard]] int ParseListAttrs(const FaAttrReader& r);
[[nodiscard]] int ParseRowAttrs(const FaAttrReader& r);
