/*
 * Hands the process arguments to Program::Main, which never returns here.
 */
#include "Program.h"

int main(int argc, char** argv) { return Halyard::Mac::Streamer::Program::Main(argc, argv); }
