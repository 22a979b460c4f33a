/* Step 13 -> 14: purchase-order mark of products. */

/* PO: 0 false, 1 true */
-- @unless-column PRODUCTS.PO
ALTER TABLE PRODUCTS ADD PO INTEGER_DOMAIN DEFAULT 0;

UPDATE PRODUCTS SET PO = 0 WHERE PO IS NULL;
