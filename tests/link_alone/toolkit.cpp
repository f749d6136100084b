/*
 * Exits with 0 if the reported screen density is above zero; main itself sets up no toolkit or
 * display before asking.
 */
#include "toolkit/density.h"

int main() { return tk::ScreenPixelsPerInch() > 0 ? 0 : 1; }
