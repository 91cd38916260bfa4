// A Windows build has nothing to undo after the kernel's headers.
