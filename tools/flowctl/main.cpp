/*
 * Hands the arguments to Cli::run and exits with its result.
 */
#include "tools/flowctl/Cli.h"

int main(int argc, char** argv) { return flowctl::Cli::run(argc, argv); }
