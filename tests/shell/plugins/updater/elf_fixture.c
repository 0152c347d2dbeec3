/* The smallest program: built as every kind of ELF file the update install tells apart. */
int main(void) { return 0; }
