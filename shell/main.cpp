/*
 * Process entry point; the GTK shell's return value becomes the exit status.
 */
#include "shell/gtk/app.hpp"

int main(int argc, char **argv) { return isoquad::shell::gtk::run(argc, argv); }
