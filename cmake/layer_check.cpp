// The body of the per-layer link checks (CMakeLists.txt): the layer's own objects are
// linked in whole beside this empty file.
