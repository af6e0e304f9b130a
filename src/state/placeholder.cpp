namespace zq::state {}
