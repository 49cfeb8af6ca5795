window.dictionary = "de";
