// The call-map collector that the hosted core offers as the managed class
// "Kavro.Core.CallMap": the program's start-up registers it in the hosted
// stand-in's class table, CollectCallMap makes one object of it and the
// script engine's call hooks (base/call_trace.h) report to it.
//
//   Init(format, mode)  1 for "speedscope" and "flatten", else 0; a 1
//                       starts a new recording.
//   Start(source, line, name, extra)  opens a frame on the calling thread;
//                       answers a token (0 when nothing was recorded).
//   End(token, ...)     closes the token's frame (and any frame opened
//                       above it on that thread).
//   Flush()             writes the recording as a speedscope JSON file in
//                       the log folder, frames still open closed at its
//                       end, and answers the file's path.
//
// One recording per object, guarded by the object's lock; frames and open
// calls are bounded, so a script that calls without end stops growing the
// recording instead of the process.
#pragma once

class BmObject;

// A new collector with one reference for the caller: always 0.
[[nodiscard]] int CreateCallMapCollector(BmObject** out);
