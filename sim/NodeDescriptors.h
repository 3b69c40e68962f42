// The simulated phone's part in a program's open, read, write and close of
// its input nodes and control files, which umockdev's preload alone cannot
// play as the kernel does: an open returns once the node keeps a buffer for
// it, a read on a descriptor without O_NONBLOCK waits for a whole frame, a
// write to a control file is handled before it returns, as a sysfs store
// is, a close drops the buffer at once.
//
// The simulated phone defines open, open64, read, write and close as weak symbols
// that call these, so every program built with it, and the module it
// loads, reach them first; a program that exports them (dlopening the
// module) lists them among its dynamic symbols. A program that defines one
// of these calls itself calls the matching function here in place of the
// next definition.
#pragma once

#include <sys/types.h>

namespace sim {

// The next definition's open, then, on a node, the naming of its buffer.
int openNode(const char* name, const char* path, int flags, mode_t mode);
// The next definition's read, waiting as evdev's read waits.
ssize_t readNode(int fd, void* buffer, size_t count);
// The next definition's write, then, on a control file, the kernel's
// handling of what it wrote.
ssize_t writeNode(int fd, const void* buffer, size_t count);
// Forgets the descriptor's buffer; call before the next definition's close.
void closingNode(int fd);
// Looks the next definitions up at once, as each node's construction does,
// so that no lookup waits for a first call on some thread; it also keeps
// these definitions in every program built with the phone, whatever the
// link order of its libraries.
void resolveNextCalls();

}  // namespace sim
