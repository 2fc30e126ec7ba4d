// A loadable module without the entry points fxhost looks for.
extern "C" int notanentrypoint() {
    return 0;
}
