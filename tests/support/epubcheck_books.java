// Test support: epubcheck for many books in one Java process. Reads a
// book's path a line from standard input and writes, for each, what
// epubcheck printed on its own for that book (its report, both streams),
// then a line of a NUL byte, "status " and epubcheck's exit status.
// Started as `java epubcheck_books.java` with epubcheck's jar on the class
// path (support/output_checkers.cpp): a Java start with epubcheck's schemas
// costs several seconds of processor time, a further book a fraction.
import com.adobe.epubcheck.tool.EpubChecker;
import java.io.BufferedReader;
import java.io.ByteArrayOutputStream;
import java.io.InputStreamReader;
import java.io.PrintStream;
import java.nio.charset.StandardCharsets;

public class EpubcheckBooks {
  public static void main(String[] args) throws Exception {
    PrintStream out = System.out;
    PrintStream err = System.err;
    BufferedReader in = new BufferedReader(new InputStreamReader(System.in, StandardCharsets.UTF_8));
    for (String book = in.readLine(); book != null; book = in.readLine()) {
      ByteArrayOutputStream said = new ByteArrayOutputStream();
      PrintStream caught = new PrintStream(said, true, StandardCharsets.UTF_8);
      System.setOut(caught);
      System.setErr(caught);
      int status;
      try {
        // A checker of its own per book: it keeps the options and the path
        // of its run.
        status = new EpubChecker().run(new String[] {book});
      } catch (Throwable failure) {
        failure.printStackTrace(caught);
        status = 2;
      }
      caught.flush();
      System.setOut(out);
      System.setErr(err);
      out.write(said.toByteArray());
      out.print("\n\0status " + status + "\n");
      out.flush();
    }
  }
}
