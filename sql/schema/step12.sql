/* Step 12 -> 13: purchase-order mark of orders. */

/* PO: 0 false, 1 true */
-- @unless-column ORDERS.PO
ALTER TABLE ORDERS ADD PO INTEGER_DOMAIN DEFAULT 0;

UPDATE ORDERS SET PO = 0 WHERE PO IS NULL;
