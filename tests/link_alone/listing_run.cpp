/*
 * Exits with 1 only if ChooserPath gives an empty path for "a" and "/"; which path comes back does
 * not matter.
 */
#include "listing/run/named_folder.h"

int main() { return verlamo::ChooserPath("a", "/").empty() ? 1 : 0; }
