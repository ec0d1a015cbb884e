/*
 * Runs the Qt host with the process arguments and returns its exit code.
 */
#include "host/qt_application.h"

int main(int argc, char** argv) { return arbelune::host::runApplication(argc, argv); }
