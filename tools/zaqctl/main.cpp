/*
 * Passes the command line unchanged to zaqctl::Main, whose result becomes the process exit status.
 */
#include "zaqctl/App.h"

int main(int argc, char** argv) { return zaqctl::Main(argc, argv); }
