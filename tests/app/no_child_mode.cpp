

namespace tavonix::app {

// For test binaries that never re-run themselves.
int runChildMode(int, char**) { return 2; }

}  // namespace tavonix::app
