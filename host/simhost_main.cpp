// simhost: see simhost.h. All of the tool is in simhost_core.
#include "simhost.h"

#include <cstdio>

int main(int argc, char **argv) { return simhost_run(argc, argv, stdin, stdout, stderr); }
