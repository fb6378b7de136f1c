/* Placeholder: the file-version note of libQELnet.so is added here. */
typedef int qel_version_note_placeholder;
