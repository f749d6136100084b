/*
 * Asks for the text of errno 0, which stands for no error, and exits with 0 if even that is not
 * empty.
 */
#include "save/errno_text.h"

int main() { return verlamo::ErrnoText(0).empty() ? 1 : 0; }
