// The entry of the quenz-brolt program.
#pragma once

namespace quenz_brolt::cli {

// Parses the command line, runs the command and returns the exit status.
// Never lets an error escape: an uncaught one is one line on standard error.
int run(int argc, char** argv);

}  // namespace quenz_brolt::cli
