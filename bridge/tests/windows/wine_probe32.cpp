// The smallest 32-bit Windows program: scripts/wine-prefix start runs it to learn whether
// 32-bit programs run in the prefix, which takes the kernel, wine32 and the prefix alike.
// It writes nothing and ends with 32 when it ran as 32-bit code.
int main() { return sizeof(void*) == 4 ? 32 : 1; }
