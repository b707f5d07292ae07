// The allowed byte read is no longer here.
std::vector<uint8_t> rawBytes(const CTreeNode* node);
