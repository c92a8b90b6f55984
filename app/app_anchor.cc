// Keeps the application archive non-empty on a tree that has no units yet.
namespace nelvo {
int appAnchor() { return 0; }
}  // namespace nelvo
