#pragma once

class QObject;

// Hands the memory the process has freed back to the system. The allocator keeps freed blocks for
// reuse, so a large window torn down (its engine, scene graph and compiled views) would leave the
// process as large as it was while the window showed.
//
// The walk over the allocator's free blocks takes tens of milliseconds once the recogniser's
// decoders are loaded, most of it in the arenas of the threads that loaded them: on the main
// thread it would hold up the interface, so a window's give-back runs on a thread of its own.
namespace FreedMemory {

// At once, on the calling thread; any thread.
void giveBack();
// On a thread of its own, one give-back at a time (asked again meanwhile, it runs once more after
// the one under way). Not begun once the application quits. Any thread.
void giveBackInBackground();
// In the background once `object` and its children are deleted; main thread.
void giveBackOnceGone(QObject *object);

} // namespace FreedMemory
