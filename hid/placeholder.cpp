// Keeps velkor_hid a valid library while its folders fill up.
namespace velkor::hid_detail {
int placeholder() { return 0; }
}  // namespace velkor::hid_detail
