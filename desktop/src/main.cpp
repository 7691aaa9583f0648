/*
 * Program entry point, whose exit status is run's.
 */
#include "desktop/run.h"

int main() { return vesket::desktop::run(); }
