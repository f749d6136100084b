/*
 * Calls the UTF-8 check once and exits with 0 if it accepts the plain ASCII string "a".
 */
#include "base/utf8.h"

int main() { return tk::IsValidUtf8("a") ? 0 : 1; }
