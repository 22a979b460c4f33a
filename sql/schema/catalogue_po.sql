/* Product catalogue of the purchase-order edition, run by step 11 only in
   that edition, one statement at a time, before the version is written.

   The catalogue is supplied with an installation of that edition: fifteen
   CATEGOR_PRODUCT rows (ID_CATEGORY 1 to 15), then the PRODUCTS rows
   (ID_PRODUCT from 1, with ID_CATEGORY, PRODUCT_SHORT, PRODUCT, PRICE and a
   null NOTE), then the generators set past the last ids, for example

     INSERT INTO CATEGOR_PRODUCT (ID_CATEGORY, CATEGORY) VALUES (1, '...');
     INSERT INTO PRODUCTS (ID_PRODUCT, ID_CATEGORY, PRODUCT_SHORT, PRODUCT, PRICE, NOTE)
         VALUES (1, 1, '...', '...', 0, NULL);
     SET GENERATOR SEQ_CATEGOR_PRODUCT TO 16;
     SET GENERATOR SEQ_PRODUCTS TO 270;

   The repository ships it empty: both editions start with an empty
   catalogue. */
