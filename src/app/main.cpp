/*
 * Hands the command line to AppDelegate::run and returns its exit code.
 */
#include "shell/AppDelegate.h"

int main(int argc, char *argv[])
{
    return AppDelegate::run(argc, argv);
}
