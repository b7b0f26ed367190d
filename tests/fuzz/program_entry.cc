// The program's entry point as a function that a fuzz target can call.
#define main VestrilMain
#include "app/main.cc"
