#pragma once
// What the program does with the descriptors it is started with, before it
// opens any of its own, and with those a child must not take into the server.

namespace launcher {

// Opens the null device on each of descriptors 0, 1 and 2 that is closed, so
// that nothing the program opens later (its display connection, say) takes a
// standard stream's number and receives what is written there.
void open_missing_standard_streams();

// Marks every inherited descriptor above 2 close-on-exec: they belong to
// whoever started the program, not to the processes it starts.
void keep_inherited_descriptors_from_children();

enum class DescriptorAction { Close, MarkCloseOnExec };

// Closes, or marks close-on-exec, every descriptor from `first` up.
// Async-signal-safe (it allocates nothing and opens nothing), so that a child
// between fork and exec may call it.
void for_descriptors_from(int first, DescriptorAction action);

} // namespace launcher
