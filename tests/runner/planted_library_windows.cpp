// A library that someone put where the program is started from: the test looks for it by name.
extern "C" __declspec(dllexport) int plantedLibrary() { return 42; }
