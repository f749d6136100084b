/*
 * Exits with 0 when Problem returns an empty string for the pattern "*", and with 1 when it
 * returns any text.
 */
#include "listing/rules/name_pattern.h"

int main() { return verlamo::NamePattern::Problem("*").empty() ? 0 : 1; }
