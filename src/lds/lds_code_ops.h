// The data service's code operations: RunMethod (a METHOD of one of the
// application's code-library documents, arguments and result as value
// XML, on the request's thread or on a thread of its own) and Eval (a
// script text in the request environment, answered as text).
//
// Eval runs arbitrary code with the server's rights, so only the server
// administrator may call it; others get 403. Outside the object model it
// is refused with "Unknown method: Eval" whoever calls.
#pragma once

struct LdsOpCall;

[[nodiscard]] int LdsRunMethod(const LdsOpCall& call);
[[nodiscard]] int LdsEval(const LdsOpCall& call);
