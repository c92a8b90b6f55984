// Keeps the fakes library non-empty while a label has no shared doubles yet.
namespace nelvo::test {
int testSupportAnchor() { return 0; }
}  // namespace nelvo::test
