// The module has no entry point: the page calls the functions of
// corvexan_web.h, which the object library brings in.
