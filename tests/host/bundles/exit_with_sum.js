// The test runner has TestModule registered: exits with 2 + 3.
exit(NativeModules.TestModule.add(2, 3));
