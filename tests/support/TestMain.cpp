/*
 * Hands the command line to runAllTests and exits with its result.
 */
#include "ErrorLog.h"

int main(int argc, char** argv) {
    return test::runAllTests(argc, argv);
}
