// The target that makes the tests' precompiled header; it runs nothing.
int main() { return 0; }
