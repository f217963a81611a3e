// Running the small programs of form elements for an element: the document
// scope chain they run in, PREPROCESS-EXPR, on-demand EXPR and UPDATE-ACTION.
//
// Every expression runs in a fresh document scope chain that is freed after
// the run, so the chain never depends on the script that caused the change.
#pragma once

#include "base/bm_variant.h"

class BmObject;
class JsEnvironment;
class JsSyntaxNode;
class XmElem;

// Initialises env under the Global environment with the document-definition
// object and every global scope object as scope objects, then object (when
// given) as the last scope object and as this. 0, or 5 when a list cannot
// grow. The caller frees env.
[[nodiscard]] int MakeDocScopeChain(JsEnvironment* env, BmObject* object);

// Runs code in a new environment under caller (its scope objects, this and
// restricted flag; the Global environment when there is no caller) with
// object as the last scope object: conditions and keys that scripts hand
// to element methods. An object result carries one reference.
[[nodiscard]] int RunWithScopeObject(const JsSyntaxNode& code, JsEnvironment* caller,
                                     BmObject* object, BmVariant* out);

// w := v when the form element has no PREPROCESS-EXPR or the expression
// answers undefined; otherwise its (scalar) result. The expression runs in
// the chain of element's parent with "NewValue" bound to v.
[[nodiscard]] int EvalPreprocessExpr(XmElem* element, const BmVariant& v, BmVariant* w);

// The EXPR's scalar value, not stored; nothing is logged.
[[nodiscard]] int EvalOnDemandExpr(XmElem* element, BmVariant* out);

// Runs the UPDATE-ACTION of the element once: not for a detached element,
// not again while it runs for the same element.
[[nodiscard]] int RunUpdateAction(XmElem* element);
