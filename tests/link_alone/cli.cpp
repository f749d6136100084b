/*
 * Exits with 0 as long as the help text has something in it; the wording is not checked.
 */
#include "app/cli/command_line.h"

int main() { return verlamo::HelpText().empty() ? 1 : 0; }
