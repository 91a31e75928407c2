/* The helper library of the test adapter that needs one: counts a call. */
unsigned long testAdapterHelperCount(unsigned long* calls);

unsigned long testAdapterHelperCount(unsigned long* calls) { return ++*calls; }
