// The headers that follow must see Linux again.
#undef _WIN32
#undef _WIN64
#undef __CYGWIN__
