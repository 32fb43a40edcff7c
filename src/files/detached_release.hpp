// Dropping the last reference to a removed file without waiting for it.
//
// Removing the last name of a file that nothing holds open frees its blocks
// and its cached pages inside the call, seconds for gigabytes, and the
// process that drops the last reference pays for it, even in its exit,
// which its shell waits for. So the caller holds the file open by a
// descriptor while it removes the name (instant), and hands the descriptor
// to a process of its own that drops it: a child detached from the caller
// and from its terminal, which nobody waits for. A kill of that process
// frees the file all the same, since the kernel drops its descriptors, and
// a power cut leaves a nameless file that the file system frees when it is
// mounted again, so nothing it holds can be lost or left behind.
#pragma once

namespace prvosito {

// Closes `fd` in a detached process, or here when no process can be
// started. The caller's copy is closed before this returns. Only system
// calls in the child, which is safe in a process with threads.
void close_in_background(int fd) noexcept;

}  // namespace prvosito
