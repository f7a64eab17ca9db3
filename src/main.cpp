#include "selvmend.h"

int main(int argc, char **argv) { return run_selvmend(argc, argv); }
