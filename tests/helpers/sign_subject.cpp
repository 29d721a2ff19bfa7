// A small program whose only use is to be signed (or tampered with) by the
// build, for the tests of the Authenticode verifier.
int wmain() { return 0; }
