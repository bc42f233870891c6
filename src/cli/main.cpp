#include "cli/app.hpp"

int main(int argc, char** argv) { return quenz_brolt::cli::run(argc, argv); }
