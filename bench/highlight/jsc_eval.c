/* Runs one script file in a bare JavaScriptCore context, the engine of the page, with print()
 * for its output. */
#include <jsc/jsc.h>
#include <stdio.h>

static void print_line(const char *text) {
  printf("%s\n", text);
  fflush(stdout);
}

/* Exits with 2 when the argument count is wrong or the file can't be read, 1 when the script
   throws, and 0 otherwise. */
int main(int argc, char **argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s SCRIPT.js\n", argv[0]);
    return 2;
  }
  gchar *source = NULL;
  gsize length = 0;
  GError *error = NULL;
  if (!g_file_get_contents(argv[1], &source, &length, &error)) {
    fprintf(stderr, "%s\n", error->message);
    g_error_free(error);
    return 2;
  }
  JSCContext *context = jsc_context_new();
  JSCValue *print = jsc_value_new_function(context, "print", G_CALLBACK(print_line), NULL, NULL,
                                           G_TYPE_NONE, 1, G_TYPE_STRING);
  jsc_context_set_value(context, "print", print);
  /* The context's global object now holds the function, so this reference can go. */
  g_object_unref(print);
  JSCValue *result = jsc_context_evaluate(context, source, (gssize)length);
  /* A value comes back even when the script throws, so failure shows only in the exception the
     context keeps. */
  g_object_unref(result);
  JSCException *exception = jsc_context_get_exception(context);
  int status = 0;
  if (exception) {
    fprintf(stderr, "%s\n", jsc_exception_report(exception));
    status = 1;
  }
  g_object_unref(context);
  g_free(source);
  return status;
}
