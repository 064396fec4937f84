// Builds the test programs' precompiled header (tests/CMakeLists.txt); holds nothing itself.
