// The target that makes the libraries' precompiled header; it holds nothing.
