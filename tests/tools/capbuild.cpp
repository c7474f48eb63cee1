int capbuild_placeholder;
