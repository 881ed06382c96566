// A loadable module without the entry the runner looks for.
extern "C" int tavonixSomethingElse() { return 0; }
